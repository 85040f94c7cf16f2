// Loads the KOVRTCP2PImpl plug-in as the platform's host does: with the dynamic loader,
// never linked in. The creation function comes from the component dictionary, which the
// plug-in fills when it is loaded; the adapter factory is one of its exports.
#pragma once
#include <string>

#include "KOVComponentDictionary.h"
#include "KOVIRTCClientEx.h"

// The plug-in a kovrtc-host at `program` (an absolute path, /proc/self/exe) loads when none is
// named: the one built with it when `program` is the build tree's kovrtc-host, else the
// installed one at its place relative to the program (bin/../lib/<arch>/kovrtc/...), so an
// installation works under any prefix.
std::string KOVHostBuiltInPlugin(const std::string& program);
// The absolute path of the running program; empty when it cannot be read.
std::string KOVHostRunningProgram();

class KOVHostPlugin {
 public:
  KOVHostPlugin() = default;
  // ReleaseClient(), then unloads the plug-in.
  ~KOVHostPlugin();
  KOVHostPlugin(const KOVHostPlugin&) = delete;
  KOVHostPlugin& operator=(const KOVHostPlugin&) = delete;

  // Loads the plug-in at `path` and finds its creation function in the component dictionary
  // and its adapter factory. True: CreateClient may be called. False: `error` says which
  // step failed (with the loader's own text where it has one) and the plug-in is unloaded.
  // Call once per object.
  bool Open(const std::string& path, std::string& error);

  // Creates a client for `sessionId` through the creation function and wraps it in the
  // plug-in's adapter, which keeps its own reference on the client. True: Client() serves
  // the adapter. False: `error` says why, no client exists and the plug-in is unloaded.
  // Call once, after a successful Open.
  bool CreateClient(int sessionId, std::string& error);

  // Open, then CreateClient.
  bool Load(const std::string& path, int sessionId, std::string& error) {
    return Open(path, error) && CreateClient(sessionId, error);
  }

  // The adapter, borrowed (this object holds the reference); null before a successful Load
  // and after ReleaseClient.
  KOVIRTCClientEx* Client() const { return adapter_; }

  // Gives back the adapter's reference, which destroys the client; the plug-in stays
  // loaded. Does nothing when there is no client.
  void ReleaseClient();

 private:
  void Unload();

  void* handle_ = nullptr;
  KOVCreationFunction create_ = nullptr;
  KOVIRTCClientEx* (*wrap_)(KOVSysTSBaseUnknown*) = nullptr;
  KOVIRTCClientEx* adapter_ = nullptr;
};
