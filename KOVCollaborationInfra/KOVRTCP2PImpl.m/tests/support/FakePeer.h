// A hand-written local peer for module tests: answers are settable, every call is logged in
// order, and the notifier is a plain KOVNotifier that tests publish through directly.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "KOVIP2PPeer.h"
#include "KOVNotification.h"

class KOVRTCClientP2PImpl;

struct SentMessage {
  std::string recipient;
  char kind;
  std::string type;
  std::vector<unsigned char> bytes;
  bool hadBuffer;
  int count;
};

class FakePeer : public KOVIP2PPeer {
 public:
  // `name` null: the peer gives no name.
  explicit FakePeer(const char* name = "me");
  HRESULT QueryInterface(const IID& iid, void** out) override;
  unsigned long AddRef() override { return ++refs; }
  unsigned long Release() override;

  const KOVUnicodeString* GetPeerName() override;
  HRESULT Initialize() override;
  HRESULT ChangeStatus(int status, const KOVUnicodeString& description) override;
  HRESULT SendToPeer(const KOVUnicodeString& recipient, char kind, const KOVUnicodeString& type,
                     const unsigned char* bytes, int count) override;
  HRESULT OpenPeerSession(const KOVUnicodeString& peerName, int sessionType) override;
  HRESULT ClosePeerSession(const KOVUnicodeString& peerName, int sessionType) override;
  HRESULT GetPeerNames(KOVListValKOVUnicodeString& out) override;
  HRESULT GetPeerStatus(const KOVUnicodeString& name, int& status,
                        KOVUnicodeString& description) override;
  int GetMyStatus() override;
  KOVUnicodeString GetMyStatusDescription() override;
  KOVBaseUnknown* GetNotifier() override;
  HRESULT Stop() override;

  // Publishes a notification to the subscribers now and releases it.
  void Publish(KOVNotification* notification);
  // Publishes the birth of the peer `name`, as the core announces one; the birth of the
  // peer's own name is the one that logs its client in.
  void PublishBirth(const char* name);
  int CallCount(const std::string& operation) const;

  struct PeerState {
    int status;
    std::string description;
  };

  unsigned long refs = 1;
  bool hasName;
  KOVUnicodeString name;
  HRESULT initializeResult = S_OK;
  HRESULT changeStatusResult = S_OK;
  HRESULT sendResult = S_OK;
  HRESULT peerNamesResult = S_OK;
  std::vector<std::string> peerNames;
  std::map<std::string, PeerState> peerStates;  // GetPeerStatus answers negative for others
  int myStatus = 0;
  std::string myDescription;
  std::vector<std::string> calls;  // "Initialize", "ChangeStatus(1,text)", ...
  std::vector<SentMessage> sent;
  KOVNotifier* notifier;  // the one GetNotifier hands out; replace it to watch subscriptions

 protected:
  ~FakePeer() override;
};

// Logs `client` in on `peer` as a host does: `peer` is the local peer for the length of the
// Login, which takes the client's own reference on it; the calls it logged are forgotten. The
// Login's result (E_FAIL for a peer without a name: the listener cannot initialise, and the
// client keeps the peer all the same).
HRESULT LogInOn(KOVRTCClientP2PImpl* client, FakePeer* peer);
