// Where a benchmark's buddy lists live: a fresh preference directory per environment, names of
// buddies and peers, and a stored list of N buddies as an earlier run would have left it.
#pragma once
#include <string>

#include "KOVUnicodeString.h"

// The local user of every benchmark.
extern const char kLocalName[];
// The group that holds the stored buddies.
extern const char kFriendsGroup[];

// "buddy00042": the i-th stored buddy. "peer00042": the i-th peer that is nobody's buddy.
std::string BuddyName(int i);
std::string PeerName(int i);
KOVUnicodeString Unicode(const std::string& utf8);

// A new directory under /tmp, removed with everything in it by the destructor.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A fresh storage directory for the preference repositories, an empty directory store and no
// local peer; the destructor forgets the repositories and the store again.
class TemporaryStorage {
 public:
  TemporaryStorage();
  ~TemporaryStorage();
  const std::string& Directory() const { return directory_.Path(); }
  // The file of the local user's buddy-list repository.
  std::string BuddyListFile() const;

 private:
  TemporaryDirectory directory_;
};

// A file of its own in a new temporary directory, for baselines that save or read bytes
// without the repository.
class ScratchFile {
 public:
  ScratchFile() : path_(directory_.Path() + "/list.kovprefs") {}
  const std::string& Directory() const { return directory_.Path(); }
  const std::string& Path() const { return path_; }
  // Replaces the file's content with `bytes` (not synced).
  void Write(const std::string& bytes) const;

 private:
  TemporaryDirectory directory_;
  std::string path_;
};

// Saves a buddy list of the local user holding the default group "~" and the group "friends"
// with buddies 0..count-1, then empties the store and forgets the repository objects, so that
// the next load reads the file as a new process would.
void StoreBuddyList(int count);

// The whole repository file StoreBuddyList(count) writes, made with the host's own streamer
// and file format and no global state, for baselines that write or read the same bytes.
std::string BuddyListFileBytes(int count);
