/*
 * Opens a plug-in with the dynamic loader, looks up two functions that it provides, and uses them
 * to make one client behind an adapter. Open has to succeed before CreateClient, which passes the
 * raw client from create_ to wrap_ and keeps just the adapter. A step that fails after the plug-in
 * was opened unloads it again, which also clears both function pointers.
 */
#include "PluginLoader.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>

namespace {
const char kClassName[] = "KOVRTCClientP2PImpl";
const char kInterfaceName[] = "CreateInterface";
const char kAdapterFactory[] = "KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl";

using AdapterFactory = KOVIRTCClientEx* (*)(KOVSysTSBaseUnknown*);

std::string LoaderError() {
  const char* text = dlerror();
  // dlerror() gives null when no error is pending, and a std::string must not be built from null.
  return text ? text : "unknown loader error";
}
}  // namespace

std::string KOVHostBuiltInPlugin(const std::string& program) {
  if (program == KOVRTC_BUILD_PROGRAM) return KOVRTC_BUILD_PLUGIN;
  // The ".." parts are folded as text, without a look at the disk: /opt/bin/../lib becomes
  // /opt/lib.
  const std::filesystem::path installed =
      std::filesystem::path(program).parent_path() / KOVRTC_INSTALLED_PLUGIN;
  return installed.lexically_normal().string();
}

std::string KOVHostRunningProgram() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

KOVHostPlugin::~KOVHostPlugin() {
  // The adapter comes from the plug-in's own factory, so it is released while the plug-in is still
  // mapped.
  ReleaseClient();
  Unload();
}

bool KOVHostPlugin::Open(const std::string& path, std::string& error) {
  if (handle_) {
    error = "a plug-in is already loaded";
    return false;
  }
  // RTLD_NOW makes an unresolved function fail here, with a message, and not at its first call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    error = LoaderError();
    return false;
  }

  create_ = KOVSysTSComponentDictionary::Find(kClassName, kInterfaceName);
  if (!create_) {
    error = std::string("the plug-in registered no creation function for ") + kClassName + " / " +
            kInterfaceName;
    Unload();
    return false;
  }
  dlerror();  // a null symbol is only an error when dlerror() says so
  wrap_ = reinterpret_cast<AdapterFactory>(dlsym(handle_, kAdapterFactory));
  if (!wrap_) {
    error = std::string("no ") + kAdapterFactory + ": " + LoaderError();
    Unload();
    return false;
  }
  return true;
}

bool KOVHostPlugin::CreateClient(int sessionId, std::string& error) {
  if (!handle_ || adapter_) {
    error = adapter_ ? "a client exists already" : "no plug-in is open";
    return false;
  }
  // The creation function reads its first argument as a pointer to the session identifier.
  IUnknown* made = create_(reinterpret_cast<KOVSysTSBaseUnknown*>(&sessionId), 0);
  if (!made) {
    error = "the creation function made no client";
    Unload();
    return false;
  }
  auto* client = static_cast<KOVSysTSBaseUnknown*>(made);
  adapter_ = wrap_(client);
  client->Release();  // the adapter keeps its own reference
  if (!adapter_) {
    error = "the adapter factory made no adapter";
    Unload();
    return false;
  }
  return true;
}

void KOVHostPlugin::ReleaseClient() {
  if (!adapter_) return;
  adapter_->Release();
  adapter_ = nullptr;
}

void KOVHostPlugin::Unload() {
  if (!handle_) return;
  if (dlclose(handle_) != 0) {
    std::fprintf(stderr, "kovrtc-host: unloading the plug-in failed: %s\n", LoaderError().c_str());
  }
  // Cleared even when dlclose failed, so that the destructor does not try a second time.
  handle_ = nullptr;
  create_ = nullptr;
  wrap_ = nullptr;
}
