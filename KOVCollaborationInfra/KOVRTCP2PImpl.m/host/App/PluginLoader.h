// Loads the KOVRTCP2PImpl plug-in as the platform's host does: with the dynamic loader,
// never linked in. The creation function comes from the component dictionary, which the
// plug-in fills when it is loaded; the adapter factory is one of its exports.
#pragma once
#include <string>

#include "KOVIRTCClientEx.h"

class KOVHostPlugin {
 public:
  KOVHostPlugin() = default;
  // ReleaseClient(), then unloads the plug-in.
  ~KOVHostPlugin();
  KOVHostPlugin(const KOVHostPlugin&) = delete;
  KOVHostPlugin& operator=(const KOVHostPlugin&) = delete;

  // Loads the plug-in at `path`, creates a client for `sessionId` through the component
  // dictionary and wraps it in the plug-in's adapter, which keeps its own reference on the
  // client. True: Client() serves the adapter. False: `error` says which step failed (with
  // the loader's own text where it has one), no client exists and the plug-in is unloaded.
  // Call once per object.
  bool Load(const std::string& path, int sessionId, std::string& error);

  // The adapter, borrowed (this object holds the reference); null before a successful Load
  // and after ReleaseClient.
  KOVIRTCClientEx* Client() const { return adapter_; }

  // Gives back the adapter's reference, which destroys the client; the plug-in stays
  // loaded. Does nothing when there is no client.
  void ReleaseClient();

 private:
  void Unload();

  void* handle_ = nullptr;
  KOVIRTCClientEx* adapter_ = nullptr;
};
