/*
 * Builds the two sides a benchmark compares and keeps one of each in a slot. The module side
 * stores its buddy list, fills and installs a core, then logs a client in through the adapter; the
 * baseline side fills its own core and subscribes a small object to its notifier. Births wait in a
 * core until DeliverPending, so each side calls that once its receiver is in place. Asking for
 * another shape destroys the slot's occupant, and references handed out earlier die with it.
 */
#include "Environments.h"

#include <stdexcept>
#include <utility>

#include "KOVCollections.h"
#include "KOVP2PNotifications.h"
#include "KOVRTCClientP2PImpl.h"
#include "KOVRTCP2PDirectory.h"
#include "KOVRTCP2PEvents.h"
#include "KOVRTCP2PExports.h"
#include "KOVSysPreferenceRepository.h"

namespace {
std::unique_ptr<ModuleSession> gSession;
// Describes the session only while gSession is set: EndSession leaves it unchanged, so readers
// test the pointer first.
SessionShape gSessionShape;
bool gSessionLoggedIn = false;
std::unique_ptr<BaselinePeer> gBaseline;
SessionShape gBaselineShape;

void AddPresentPeers(KOVP2PCore& core, const SessionShape& shape) {
  for (int i = 0; i < shape.presentBuddies; ++i) core.AddRemotePeer(Unicode(BuddyName(i)));
  for (int i = 0; i < shape.strangers; ++i) core.AddRemotePeer(Unicode(PeerName(i)));
}

std::u16string Units(const KOVUnicodeString& s) {
  return std::u16string(s.GetUnicode(), static_cast<size_t>(s.GetLengthInChar()));
}

// Text payloads end in the sender's zero padding.
int TextLength(const unsigned char* bytes, int count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  // Only trailing zeros go: the bytes 'h', 'i', 0, 0 with count 4 give 2, a zero between letters
  // stays, and an all-zero payload gives 0.
  return count;
}
}  // namespace

// ---- ModuleSession -----------------------------------------------------------------------

ModuleSession::ModuleSession(const SessionShape& shape, bool logIn) : shape_(shape) {
  // storage_ is constructed before this body runs, so the list lands in the fresh directory.
  StoreBuddyList(shape.buddies);
  Start(logIn);
}

ModuleSession::~ModuleSession() { Stop(); }

void ModuleSession::Start(bool logIn) {
  core_ = std::make_unique<KOVP2PCore>(kLocalName);
  AddPresentPeers(*core_, shape_);
  core_->InstallAsLocalPeer();
  int session = kBenchSession;
  client_ = static_cast<KOVRTCClientP2PImpl*>(fctKOVSysTSCreateKOVRTCClientP2PImpl(&session));
  host_ = KOVSysTSCreateKOVIRTCClientExKOVRTCClientP2PImpl(client_);
  if (!client_ || !host_) throw std::runtime_error("the module made no client");
  // Only a negative HRESULT counts as failure; a success code such as S_FALSE passes.
  if (logIn && LogIn() < 0) throw std::runtime_error("login failed");
}

void ModuleSession::Stop() {
  host_->Release();
  client_->Release();
  // The factory must let go of the local peer while the core still exists, or it could keep a
  // pointer into a destroyed core.
  KOVIP2PPeerFactory::SetLocalPeer(nullptr);
  core_.reset();
}

void ModuleSession::Restart(bool logIn) {
  Stop();
  // The resets sit between Stop and Start: the old client is released by then, and the new one has
  // to load the list from the file. storage_ is untouched, so that file is still there.
  KOVRTCP2PDirectory::ResetForTesting();
  KOVSysPreferenceRepository::ResetForTesting();
  Start(logIn);
}

HRESULT ModuleSession::LogIn() {
  const KOVUnicodeString none;
  const HRESULT hr = host_->Login(Unicode(kLocalName), none, none);
  core_->DeliverPending();
  return hr;
}

ModuleSession& SessionOfShape(const SessionShape& shape) {
  // A session of the right shape that is logged out is not handed out; it falls through and is
  // restarted with a login.
  if (gSession && gSessionShape == shape && gSessionLoggedIn) return *gSession;
  return RestartedSession(shape, true);
}

ModuleSession& RestartedSession(const SessionShape& shape, bool logIn) {
  if (gSession && gSessionShape == shape) {
    gSession->Restart(logIn);
  } else {
    gSession.reset();  // one module state per process: the old one goes first
    gSession = std::make_unique<ModuleSession>(shape, logIn);
    gSessionShape = shape;
  }
  gSessionLoggedIn = logIn;
  return *gSession;
}

void EndSession() { gSession.reset(); }

// ---- BaselinePeer ------------------------------------------------------------------------

// The bare subscriber: per notification only the work any implementation must do.
class BaselineSubscriber : public KOVBaseUnknown {
 public:
  explicit BaselineSubscriber(BaselinePeer* owner) : owner_(owner) {}

  void Subscribe(KOVNotifier* notifier) {
    notifier_ = notifier;
    const std::pair<const char*, KOVCallbackMethod> callbacks[] = {
        {KOVP2PPeerBirthNotif::ClassName(), KOVCallbackCast(&BaselineSubscriber::Birth)},
        {KOVP2PPeerDeathNotif::ClassName(), KOVCallbackCast(&BaselineSubscriber::Death)},
        {KOVP2PChangeStatusNotif::ClassName(), KOVCallbackCast(&BaselineSubscriber::StatusChange)},
        {KOVP2PMessageReceivedNotif::ClassName(), KOVCallbackCast(&BaselineSubscriber::Message)},
        {KOVP2PSessionNotif::ClassName(), KOVCallbackCast(&BaselineSubscriber::Session)},
    };
    for (const auto& [className, callback] : callbacks) {
      handles_.push_back(AddCallback(this, notifier, className, callback, nullptr));
    }
  }
  void Unsubscribe() {
    // Needs the same notifier that issued the handles, which is why Subscribe keeps it.
    for (int handle : handles_) RemoveCallback(notifier_, handle);
    handles_.clear();
  }

  // A buddy's presence: one lookup; for a buddy one fresh user and one event.
  void Presence(KOVNotification* n, int status, const KOVUnicodeString* description) {
    const KOVUnicodeString* name = static_cast<KOVP2PNotif*>(n)->getPeerName();
    if (!name || !owner_->IsBuddy(*name)) return;
    KOVIRTCUser* user = nullptr;
    KOVRTCP2PDirectory::MakeUser(*name, user);
    if (!user) return;
    // Description and status are both set before the event is raised, so a receiver sees the
    // finished user. Births and deaths pass null and leave the description alone; a status change
    // passes its own, even when empty.
    if (description) user->SetStatusDescription(*description);
    user->SetStatus(status);
    RaiseUserStatusChangedEvent(kBenchSession, user);
    user->Release();
  }
  void Birth(const char*, void*, KOVNotification* n, void*, int) { Presence(n, 0, nullptr); }
  void Death(const char*, void*, KOVNotification* n, void*, int) { Presence(n, 5, nullptr); }
  void StatusChange(const char*, void*, KOVNotification* n, void*, int) {
    auto* change = static_cast<KOVP2PChangeStatusNotif*>(n);
    Presence(n, change->status, &change->description);
  }

  // A message: the sender's name copied, the text decoded once, one event.
  void Message(const char*, void*, KOVNotification* n, void*, int) {
    auto* message = static_cast<KOVP2PMessageReceivedNotif*>(n);
    const KOVUnicodeString* name = message->getPeerName();
    if (!name) return;
    const KOVSysTSUnicodeString sender(*name);
    // Only kind '0' is trimmed and decoded. Other kinds keep their full count, since zeros at the
    // end of binary data may be content: 'h', 'i', 0, 0 is two bytes of text as '0' but four bytes
    // of data as '1'.
    if (message->kind == '0') {
      KOVSysTSUnicodeString text;
      text.BuildFromUTF8(reinterpret_cast<const char*>(message->content),
                         TextLength(message->content, message->count));
      RaiseInstantMessageReceivedEvent(kBenchSession, sender, text);
    } else {
      const KOVSysTSUnicodeString type(message->type ? *message->type : KOVUnicodeString());
      RaiseSplittedDataReceivedEvent(kBenchSession, sender, type,
                                     KOVBinary(message->count, message->content), message->count,
                                     message->kind == '2');
    }
  }

  // A session: the peer remembered in a hash set, one event.
  void Session(const char*, void*, KOVNotification* n, void*, int) {
    auto* session = static_cast<KOVP2PSessionNotif*>(n);
    const KOVUnicodeString* name = session->getPeerName();
    if (!name) return;
    // Recorded before the event goes out, so HasSession is already true for its receivers; a
    // repeated session from one peer adds nothing.
    owner_->sessions_.insert(Units(*name));
    const KOVSysTSUnicodeString peer(*name);
    RaiseSessionEvent(kBenchSession, session->eventCode, session->sessionType == '1' ? 2 : 0, peer,
                      peer, 0);
  }

 private:
  BaselinePeer* owner_;
  KOVNotifier* notifier_ = nullptr;
  std::vector<int> handles_;
};

BaselinePeer::BaselinePeer(const SessionShape& shape) : core_(kLocalName) {
  buddyNames_.reserve(static_cast<size_t>(shape.buddies));
  for (int i = 0; i < shape.buddies; ++i) buddyNames_.push_back(Units(Unicode(BuddyName(i))));
  // Views are taken only after every name is in the vector, because growth would move the strings
  // and could leave views dangling. buddyNames_ must not change afterwards.
  for (const std::u16string& name : buddyNames_) buddies_.insert(name);
  AddPresentPeers(core_, shape);
  subscriber_ = new BaselineSubscriber(this);
  // Subscribing comes before Initialize and DeliverPending so that no birth is missed, and after
  // buddies_ is filled because Presence looks names up there.
  subscriber_->Subscribe(core_.Notifier());
  core_.LocalPeer()->Initialize();
  core_.DeliverPending();
}

BaselinePeer::~BaselinePeer() {
  // The callbacks hold a bare pointer to the subscriber, so they are removed before its reference
  // is dropped. core_ is a member and outlives this body, which keeps the notifier valid here.
  subscriber_->Unsubscribe();
  subscriber_->Release();
}

bool BaselinePeer::IsBuddy(const KOVUnicodeString& name) const {
  // The set compares contents, so a view over the caller's characters finds the name without the
  // copy Units would make.
  return buddies_.count(std::u16string_view(name.GetUnicode(),
                                            static_cast<size_t>(name.GetLengthInChar()))) > 0;
}

bool BaselinePeer::HasSession(const KOVUnicodeString& name) const {
  return sessions_.count(Units(name)) > 0;
}

BaselinePeer& BaselineOfShape(const SessionShape& shape) {
  if (gBaseline && gBaselineShape == shape) return *gBaseline;
  gBaseline.reset();
  gBaseline = std::make_unique<BaselinePeer>(shape);
  gBaselineShape = shape;
  return *gBaseline;
}

void EndBaseline() { gBaseline.reset(); }
