#include "Scenarios.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "EventPrinter.h"
#include "KOVP2PCore.h"
#include "KOVRTCEventMessage.h"
#include "KOVSysPreferenceRepository.h"

namespace {
struct Operation {
  const char* name;
  std::function<HRESULT(KOVIRTCClientEx&)> call;
};

void Report(std::ostream& out, const char* operation, HRESULT hr) {
  out << KOVHostDescribeResult(operation, hr) << '\n';
}

void Step(std::ostream& out, const std::string& what) { out << "-- " << what << '\n'; }

void Pump(KOVP2PCore& core, std::ostream& out) {
  const int delivered = core.DeliverPending();
  out << "DeliverPending -> " << delivered << " notification" << (delivered == 1 ? "" : "s")
      << '\n';
}

KOVListValKOVUnicodeString ListOf(std::initializer_list<const char*> items) {
  KOVListValKOVUnicodeString list;
  for (const char* item : items) list.Append(KOVUnicodeString(item));
  return list;
}

// A text message between peers: the UTF-8 form, zero-padded to four bytes per UTF-16 unit.
std::vector<unsigned char> TextPayload(const KOVUnicodeString& text) {
  std::vector<unsigned char> bytes(static_cast<size_t>(text.GetLengthInChar()) * 4, 0);
  text.ConvertToUTF8(reinterpret_cast<char*>(bytes.data()), static_cast<int>(bytes.size()));
  return bytes;
}

// Keeps a reference on the group of the latest accepted "BuddyListGroup" addition, the
// object a host passes back to edit that group.
class AddedGroupCatcher {
 public:
  AddedGroupCatcher()
      : subscription_(KOVRTCEventMsgDispatcher::AddSubscriber([this](KOVRTCEventMessage* m) {
          if (!m || std::strcmp(m->GetName(), "BuddyListGroup") != 0) return;
          const KOVRTCParam* code = m->GetParam(1);
          const KOVRTCParam* group = m->GetParam(2);
          if (!code || code->GetInt() != 0 || !group || !group->GetGroup()) return;
          Keep(group->GetGroup());
        })) {}
  ~AddedGroupCatcher() {
    KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription_);
    Keep(nullptr);
  }
  AddedGroupCatcher(const AddedGroupCatcher&) = delete;
  AddedGroupCatcher& operator=(const AddedGroupCatcher&) = delete;
  // Borrowed; null until a group was added.
  KOVIRTCGroup* Group() const { return group_; }

 private:
  void Keep(KOVIRTCGroup* group) {
    if (group) group->AddRef();
    if (group_) group_->Release();
    group_ = group;
  }
  int subscription_;
  KOVIRTCGroup* group_ = nullptr;
};

// The demo's preference directory: the one given, or a fresh temporary one that is removed
// (with what the module saved in it) when this object goes away.
class PreferenceDirectory {
 public:
  bool Prepare(const std::string& given, std::string& error) {
    if (!given.empty()) {
      path_ = given;
      return true;
    }
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kovrtc-host-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      error = "cannot create a temporary preference directory from " + pattern + ": " +
              std::strerror(errno);
      return false;
    }
    path_ = pattern;
    temporary_ = true;
    return true;
  }
  ~PreferenceDirectory() {
    if (!temporary_) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }
  bool IsTemporary() const { return temporary_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

void PrintInbox(KOVP2PCore& core, const KOVUnicodeString& peer, std::ostream& out) {
  for (const KOVP2PInboxRecord& record : core.Inbox(peer)) {
    std::string text(record.bytes.begin(), record.bytes.end());
    text.resize(std::strlen(text.c_str()));  // the zero padding ends the text
    out << peer.ConvertToChar() << " received kind '" << record.kind << "' type "
        << KOVHostQuote(record.type) << ", " << record.count << " bytes, text "
        << KOVHostQuote(KOVUnicodeString(text.c_str())) << '\n';
  }
  core.ClearInbox(peer);
}
}  // namespace

void KOVHostRunOperationsWithoutPeer(KOVIRTCClientEx& client, std::ostream& out) {
  const KOVUnicodeString none;
  const KOVUnicodeString bob("bob");
  const Operation operations[] = {
      {"RequestBuddyListExpanded",
       [](KOVIRTCClientEx& c) { return c.RequestBuddyListExpanded(KOVListValKOVUnicodeString()); }},
      {"ResolveAllMatchedGroups",
       [](KOVIRTCClientEx& c) { return c.ResolveAllMatchedGroups(KOVUnicodeString("*")); }},
      {"Reserved1", [&](KOVIRTCClientEx& c) { return c.Reserved1(none); }},
      {"Reserved3", [](KOVIRTCClientEx& c) { return c.Reserved3(); }},
      {"Reserved23", [&](KOVIRTCClientEx& c) { return c.Reserved23(none, none); }},
      {"Reserved25", [&](KOVIRTCClientEx& c) { return c.Reserved25(none); }},
      {"Reserved26", [&](KOVIRTCClientEx& c) { return c.Reserved26(none); }},
      {"Reserved27", [&](KOVIRTCClientEx& c) { return c.Reserved27(none, 0); }},
      {"Reserved28", [&](KOVIRTCClientEx& c) { return c.Reserved28(none, 0); }},
      {"Reserved30", [&](KOVIRTCClientEx& c) { return c.Reserved30(none, none, none, 0, 0, 0); }},
      {"Reserved31", [&](KOVIRTCClientEx& c) { return c.Reserved31(none); }},
      {"Reserved32", [&](KOVIRTCClientEx& c) { return c.Reserved32(none); }},
      {"Reserved33", [&](KOVIRTCClientEx& c) { return c.Reserved33(none); }},
      {"Reserved34", [&](KOVIRTCClientEx& c) { return c.Reserved34(none); }},
      {"Reserved42", [](KOVIRTCClientEx& c) { return c.Reserved42(0); }},
      {"Reserved43", [](KOVIRTCClientEx& c) { return c.Reserved43(0); }},
      {"StartCall",
       [&](KOVIRTCClientEx& c) { return c.StartCall(0, bob, KOVUnicodeString("v=0")); }},
      {"EndCall", [&](KOVIRTCClientEx& c) { return c.EndCall(0, bob); }},
      {"AcceptCall", [&](KOVIRTCClientEx& c) { return c.AcceptCall(0, 1, bob); }},
      {"SendSDP", [&](KOVIRTCClientEx& c) { return c.SendSDP(bob, KOVUnicodeString("v=0")); }},
      {"SendWebRTCIceCandidate",
       [&](KOVIRTCClientEx& c) {
         return c.SendWebRTCIceCandidate(bob, KOVUnicodeString("candidate:1"), 0);
       }},
      {"SetVolumeInfos", [](KOVIRTCClientEx& c) { return c.SetVolumeInfos(50, 50); }},
      {"RequestArchives", [&](KOVIRTCClientEx& c) { return c.RequestArchives(bob); }},
      {"CleanArchives", [&](KOVIRTCClientEx& c) { return c.CleanArchives(bob); }},
  };
  for (const Operation& operation : operations) Report(out, operation.name, operation.call(client));
}

int KOVHostRunDemo(KOVHostPlugin& plugin, const KOVHostDemoOptions& options, std::ostream& out,
                   std::ostream& err) {
  KOVIRTCClientEx* client = plugin.Client();
  if (!client) {
    err << "kovrtc-host: no client to run the demo with\n";
    return 1;
  }
  PreferenceDirectory prefs;
  std::string error;
  if (!prefs.Prepare(options.prefsDir, error)) {
    err << "kovrtc-host: " << error << '\n';
    return 1;
  }
  KOVSysPreferenceRepository::SetStorageDirectory(prefs.Path());

  const KOVUnicodeString me(options.user.c_str());
  const KOVUnicodeString bob("bob"), carol("carol"), none;
  KOVP2PCore core(options.user.c_str());
  const std::string where = prefs.Path() + (prefs.IsTemporary() ? " (temporary)" : "");
  Step(out, "P2P core: local peer " + KOVHostQuote(me) + ", remote peer \"bob\" present; " +
                "preferences in " + where);
  Report(out, "AddRemotePeer(bob)", core.AddRemotePeer(bob, 0, KOVUnicodeString("at my desk")));
  core.InstallAsLocalPeer();

  {
    AddedGroupCatcher added;
    Step(out, "log in");
    Report(out, "Login", client->Login(me, none, none));
    Pump(core, out);

    Step(out, "buddy list: group \"friends\" with bob and carol");
    Report(out, "AddPrivateGroupInBuddyList",
           client->AddPrivateGroupInBuddyList(KOVUnicodeString("friends"),
                                              KOVUnicodeString("friends")));
    if (added.Group()) {
      Report(out, "AddUsersInBuddyListGroup",
             client->AddUsersInBuddyListGroup(ListOf({"bob", "carol"}), ListOf({"Bob", "Carol"}),
                                              added.Group()));
    } else {
      out << "no group was reported added: users not added\n";
    }
    Pump(core, out);

    Step(out, "carol comes online");
    Report(out, "AddRemotePeer(carol)",
           core.AddRemotePeer(carol, 1, KOVUnicodeString("on the train")));
    Pump(core, out);

    Step(out, "look users up and request the buddy list");
    Report(out, "ResolveAllMatchedUsers", client->ResolveAllMatchedUsers(KOVUnicodeString("O")));
    Report(out, "RequestBuddyList", client->RequestBuddyList());

    Step(out, "message to bob, and his answer");
    Report(out, "SendMessage",
           client->SendMessage(bob, none, none, KOVUnicodeString("Hi bob, lunch?")));
    PrintInbox(core, bob, out);
    const std::vector<unsigned char> answer =
        TextPayload(KOVUnicodeString("Sure \"at noon\"\n-- bob"));
    Report(out, "SendFromRemote(bob)",
           core.SendFromRemote(bob, '0', none, answer.data(), static_cast<int>(answer.size())));
    Pump(core, out);

    Step(out, "status changes");
    Report(out, "ChangeMyStatus",
           client->ChangeMyStatus(KovRTCUserStatus_Away, KOVUnicodeString("back in 5")));
    Report(out, "SetRemoteStatus(bob)",
           core.SetRemoteStatus(bob, KovRTCUserStatus_Busy, KOVUnicodeString("in a meeting")));
    Pump(core, out);

    Step(out, "log out");
    Report(out, "Logout", client->Logout());
    Pump(core, out);
  }

  // The client holds the core's peer and is subscribed to its notifier: it goes first.
  plugin.ReleaseClient();
  return 0;
}
