// The preference directory of one run of kovrtc-host: where the module's buddy lists live
// and, on the networked core, the identity and the known peers. They are state, so the
// default follows $XDG_STATE_HOME (else ~/.local/state/kovrtc); the default of earlier
// versions, $XDG_CONFIG_HOME/kovrtc (else ~/.config/kovrtc), is still used while it holds
// files, so nobody loses a buddy list or an identity by upgrading.
#pragma once
#include <string>

class KOVHostStorageDirectory {
 public:
  // What to use when neither --prefs nor KOVRTC_PREFERENCES_DIR names a directory.
  enum class Fallback {
    Temporary,  // a fresh directory under $TMPDIR (or /tmp), removed at the end (the demo)
    State,      // $XDG_STATE_HOME/kovrtc or ~/.local/state/kovrtc, created with its missing
                // parents (mode 0700), or the earlier default when it holds files (commands)
  };

  KOVHostStorageDirectory() = default;
  // Removes a temporary directory with what was saved in it.
  ~KOVHostStorageDirectory();
  KOVHostStorageDirectory(const KOVHostStorageDirectory&) = delete;
  KOVHostStorageDirectory& operator=(const KOVHostStorageDirectory&) = delete;

  // Chooses the directory: `given` (--prefs) when not empty, else `environment`
  // (KOVRTC_PREFERENCES_DIR) when set and not empty, else `fallback`. A named directory that
  // does not exist is created (mode 0700) when its parent is a directory: only the last
  // component, never a whole path that was mistyped. False with `error` (one line) saying why
  // when the path is not a directory, a named one's parent is missing, creating fails, or the
  // preference library would refuse the directory (another user's, or one others may write
  // to without it being sticky), then also how to allow it; nothing is created then, and the
  // run is not to start. Call once.
  bool Prepare(const std::string& given, const char* environment, Fallback fallback,
               std::string& error);

  // The chosen directory.
  const std::string& Path() const { return path_; }
  bool IsTemporary() const { return how_ == How::kTemporary; }
  // True when Prepare created the directory.
  bool WasCreated() const { return how_ == How::kCreated; }
  // For a person: the one path used and how it came about ("(temporary)", "(created)", "(the
  // earlier default, which holds files)").
  std::string Describe() const;

  // The default directories, as the environment says now.
  static std::string StateDefault();
  static std::string EarlierDefault();

 private:
  enum class How { kGiven, kCreated, kTemporary, kEarlierDefault };
  std::string path_;
  How how_ = How::kGiven;
};
