// A process that dies at any moment of a save leaves a file that loads as the last
// acknowledged content or the one being saved: a child saves in a loop and is killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "PreferenceTestSupport.h"

namespace kovprefs_test {
namespace {

// Content of generation `g`: its number, a payload whose size and bytes depend on it (up to
// ~60 KB, so a save spans many writes) and a check value tying the two together.
KOVPreferenceEntries Generation(uint32_t g) {
  const size_t size = 1000 + (g * 7919u) % 60000u;
  std::string payload(size, '\0');
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>((g * 31u + i) & 0xFF);
  return {{"generation", Ints({static_cast<int32_t>(g)})},
          {"payload", Bytes(payload)},
          {"check", Ints({static_cast<int32_t>(size), static_cast<int32_t>(g ^ 0x5A5A5A5Au)})}};
}

const std::vector<std::string> kKeys = {"generation", "payload", "check"};

// The child: once loaded, reports `base` on `ack` as a sign of life, then saves generations
// base+1, base+2, ... and reports each acknowledged one.
[[noreturn]] void SaveForever(const std::string& name, uint32_t base, int ack) {
  KOVSysPreferenceRepository* repo =
      KOVSysPreferenceRepository::GetPreferenceRepository(name.c_str());
  if (write(ack, &base, sizeof base) != sizeof base) _exit(1);
  for (uint32_t g = base + 1;; ++g) {
    for (const auto& [key, value] : Generation(g)) {
      if (value.kind == KOVPreferenceValue::Kind::kInts) {
        repo->WritePreference(key.c_str(), value.ints.data(), static_cast<int>(value.ints.size()));
      } else {
        repo->WritePreference(key.c_str(), value.bytes.data(),
                              static_cast<int>(value.bytes.size()));
      }
    }
    if (repo->SaveRepository(nullptr) == S_OK && write(ack, &g, sizeof g) != sizeof g) _exit(1);
  }
}

// Kills and reaps the child if the test stops early, so no saver outlives it.
struct ChildReaper {
  pid_t pid = -1;
  ~ChildReaper() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

using CrashTest = PreferenceTest;

TEST_F(CrashTest, KilledSaverLeavesTheLastOrTheNextGeneration) {
  constexpr int kIterations = 200;
  const std::string name = "crash";
  Apply(Open(name), Generation(0));
  ASSERT_EQ(S_OK, Open(name)->SaveRepository(nullptr));

  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> acksBeforeKill(0, 3);
  std::uniform_int_distribution<int> delayMicroseconds(0, 2000);
  uint32_t base = 0;
  int acknowledged = 0, unacknowledgedLanded = 0, interruptedSaves = 0;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    KOVSysPreferenceRepository::ResetForTesting();  // the child loads the file itself
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(fds[0]);
      SaveForever(name, base, fds[1]);
    }
    ChildReaper reaper{child};
    close(fds[1]);
    uint32_t got = 0;
    ASSERT_EQ(static_cast<ssize_t>(sizeof got), read(fds[0], &got, sizeof got));  // loaded
    ASSERT_EQ(base, got);
    // Let a few saves complete first (however slow this build is), then kill at random.
    bool anyAck = false;
    uint32_t lastAck = 0;
    for (int wait = acksBeforeKill(random); wait > 0; --wait) {
      ASSERT_EQ(static_cast<ssize_t>(sizeof got), read(fds[0], &got, sizeof got));
      lastAck = got;
      anyAck = true;
      ++acknowledged;
    }
    usleep(static_cast<useconds_t>(delayMicroseconds(random)));
    ASSERT_EQ(0, kill(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    reaper.pid = -1;
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself";

    while (read(fds[0], &got, sizeof got) == sizeof got) {
      lastAck = got;
      anyAck = true;
      ++acknowledged;
    }
    close(fds[0]);
    const uint32_t durable = anyAck ? lastAck : base;
    // A temporary left behind means the kill interrupted a save before its rename.
    for (const std::string& file : ListDirectory(dir_)) {
      if (file.find(".tmp.") == std::string::npos) continue;
      ++interruptedSaves;
      std::filesystem::remove(dir_ + "/" + file);
    }

    ClearTraces();
    KOVPreferenceEntries state = Snapshot(Reopen(name), kKeys);
    ASSERT_EQ(0, ErrorTraces()) << "the file did not load cleanly";
    ASSERT_EQ(1u, state.count("generation"));
    const uint32_t g = static_cast<uint32_t>(state["generation"].ints.at(0));
    ASSERT_TRUE(g == durable || g == durable + 1) << "loaded " << g << ", acknowledged " << durable;
    ASSERT_EQ(Generation(g), state);
    unacknowledgedLanded += g == durable + 1;
    base = g;
  }
  for (const std::string& file : ListDirectory(dir_)) {
    EXPECT_EQ(std::string::npos, file.find(".damaged")) << file;
  }
  std::printf(
      "[ crash ] %d kills: %d interrupted a save before its rename, %d landed after "
      "a rename but before its acknowledgement; %d acknowledged saves\n",
      kIterations, interruptedSaves, unacknowledgedLanded, acknowledged);
}

}  // namespace
}  // namespace kovprefs_test
