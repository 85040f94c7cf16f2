// The preference directory of one run of kovrtc-host: where the module's buddy lists live.
#pragma once
#include <string>

class KOVHostStorageDirectory {
 public:
  // What to use when neither --prefs nor KOVRTC_PREFERENCES_DIR names a directory.
  enum class Fallback {
    Temporary,  // a fresh directory under $TMPDIR (or /tmp), removed at the end (the demo)
    Library,    // the preference library's own default, $XDG_CONFIG_HOME/kovrtc or
                // ~/.config/kovrtc (the command mode)
  };

  KOVHostStorageDirectory() = default;
  // Removes a temporary directory with what was saved in it.
  ~KOVHostStorageDirectory();
  KOVHostStorageDirectory(const KOVHostStorageDirectory&) = delete;
  KOVHostStorageDirectory& operator=(const KOVHostStorageDirectory&) = delete;

  // Chooses the directory: `given` (--prefs) when not empty, else `environment`
  // (KOVRTC_PREFERENCES_DIR) when set and not empty, else `fallback`. A named directory that
  // does not exist is created (mode 0700) when its parent is a directory: only the last
  // component, never a whole path that was mistyped. False with `error` saying why when the
  // named path is not a directory, its parent is missing, or creating fails; nothing is
  // created then. Call once.
  bool Prepare(const std::string& given, const char* environment, Fallback fallback,
               std::string& error);

  // The chosen directory; empty for the library's default.
  const std::string& Path() const { return path_; }
  // The chosen directory, the library's default spelt out: where files that must live
  // beside the buddy lists (the networked core's identity and known peers) go.
  std::string Resolved() const;
  bool IsTemporary() const { return temporary_; }
  // True when Prepare created the named directory.
  bool WasCreated() const { return created_; }
  // For a person: the path and how it came about ("(temporary)", "(created)"), or the
  // library's default described.
  std::string Describe() const;

 private:
  std::string path_;
  bool temporary_ = false;
  bool created_ = false;
};
