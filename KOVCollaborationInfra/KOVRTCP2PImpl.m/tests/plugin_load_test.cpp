// Loads the built plug-in with the dynamic loader, as the host application does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "KOVComponentDictionary.h"
#include "KOVIRTCClientEx.h"
#include "KOVRTCEventMessage.h"

namespace {
using AdapterFactory = KOVIRTCClientEx* (*)(KOVSysTSBaseUnknown*);

// The dictionary has to be empty at the start, so that the single entry found later can come from
// nothing but loading the plug-in.
TEST(PluginLoad, RegistersExactlyOneEntryAndServesClientsThroughTheDictionary) {
  ASSERT_TRUE(KOVSysTSComponentDictionary::Entries().empty());
  // RTLD_NOW resolves all functions at once, so a missing one fails here and not at its first
  // call. RTLD_LOCAL keeps the symbols private, which is why they are looked up through the
  // handle.
  void* handle = dlopen(KOVRTC_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();

  auto entries = KOVSysTSComponentDictionary::Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, "KOVRTCClientP2PImpl");
  EXPECT_EQ(entries[0].second, "CreateInterface");

  for (const char* symbol :
       {"fctKOVSysTSCreateKOVRTCClientP2PImpl", "KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl",
        "CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl", "ORVANE_ZUL2_INTERNAL_KOVRTCP2PImpl"}) {
    EXPECT_NE(dlsym(handle, symbol), nullptr) << symbol;
  }
  auto marker = reinterpret_cast<int (*)()>(dlsym(handle, "ORVANE_ZUL2_INTERNAL_KOVRTCP2PImpl"));
  auto tieCallback =
      reinterpret_cast<void* (*)()>(dlsym(handle, "CreateTIEKOVIRTCClientExKOVRTCClientP2PImpl"));
  EXPECT_EQ(marker(), 1);
  EXPECT_EQ(tieCallback(), nullptr);

  KOVCreationFunction create =
      KOVSysTSComponentDictionary::Find("KOVRTCClientP2PImpl", "CreateInterface");
  ASSERT_NE(create, nullptr);
  // The creation function receives the address of this integer in place of an object. The value
  // comes back as the session id of the event below.
  int sessionId = 42;
  IUnknown* made = create(reinterpret_cast<KOVSysTSBaseUnknown*>(&sessionId), 0);
  ASSERT_NE(made, nullptr);
  auto* client = static_cast<KOVSysTSBaseUnknown*>(made);
  auto wrap = reinterpret_cast<AdapterFactory>(
      dlsym(handle, "KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl"));
  KOVIRTCClientEx* adapter = wrap(client);
  // The adapter is used after this Release, so it has to hold its own reference to the client.
  client->Release();

  std::vector<std::pair<std::string, int>> seen;
  int subscription = KOVRTCEventMsgDispatcher::AddSubscriber(
      [&](KOVRTCEventMessage* m) { seen.emplace_back(m->GetName(), m->GetSessionId()); });
  EXPECT_EQ(adapter->RequestBuddyListExpanded(KOVListValKOVUnicodeString()), S_OK);
  EXPECT_EQ(adapter->SetVolumeInfos(1, 2), S_OK);
  EXPECT_EQ(adapter->Reserved23(KOVUnicodeString(), KOVUnicodeString()), E_NOTIMPL);
  KOVRTCEventMsgDispatcher::RemoveSubscriber(subscription);
  // Of the three calls, the expanded request alone raises an event. SetVolumeInfos succeeds
  // silently and Reserved23 is not implemented.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("BuddyListExpanded"), 42));
  EXPECT_STREQ(adapter->GetMetaObject()->GetClassName(), "KOVIRTCClientEx");

  // Has to come before dlclose, because the adapter's code lives in the library being unloaded.
  adapter->Release();
  ASSERT_EQ(dlclose(handle), 0);
  // Unloading takes the registration with it: no dangling creation function stays behind.
  EXPECT_TRUE(KOVSysTSComponentDictionary::Entries().empty());
}
}  // namespace
