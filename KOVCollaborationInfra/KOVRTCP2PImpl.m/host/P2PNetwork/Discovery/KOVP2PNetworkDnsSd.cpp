/*
 * Runs an Avahi client on its own event thread to announce the local peer as a DNS-SD service and
 * to hand the peers found by browsing to the sink. Control runs through Avahi's callbacks:
 * OnClient follows the daemon's state and starts Browse and Publish, OnBrowse keeps found_ in step
 * with the network and resolves new entries, and OnResolve turns an answer into an offer that a
 * timer repeats. Start fills in the state before it calls Connect, because callbacks may come from
 * inside that call. Stop joins the thread before it frees what the callbacks use. The published
 * name and the reachability have a mutex of their own, so that getters need no Avahi lock.
 */
#include "Discovery/KOVP2PNetworkDnsSd.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <mutex>
#include <tuple>

#include "Discovery/KOVP2PNetworkDnsSdRecords.h"
#include "Identity/KOVP2PNetworkIdentity.h"
#include "KOVRTCTrace.h"
#include "KOVText.h"
#include "Transport/KOVP2PBackoff.h"
#include "Transport/KOVP2PLocalAddresses.h"

namespace {
constexpr char kSourceName[] = "dns-sd";
// Local renames in a row before giving up (each is another client of the same daemon
// holding the name already).
constexpr int kMaxLocalRenames = 20;

// Where the service is published, from the address the core listens on.
struct Scope {
  // The defaults mean every interface and both address families; PublishingScope only narrows
  // them.
  bool publish = true;
  AvahiIfIndex interface = AVAHI_IF_UNSPEC;
  AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
};

// A wildcard: everywhere (0.0.0.0 on IPv4 only). Loopback: nowhere. An address an interface
// holds: that interface and family, so that the address others resolve is one the core
// listens on. Anything else (a host name): everywhere.
Scope PublishingScope(const std::string& host) {
  Scope scope;
  if (host.empty() || host == "::") return scope;
  if (host == "0.0.0.0") {
    scope.protocol = AVAHI_PROTO_INET;
    return scope;
  }
  in_addr v4{};
  in6_addr v6{};
  const bool isV4 = inet_pton(AF_INET, host.c_str(), &v4) == 1;
  const bool isV6 = !isV4 && inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  if (host == "localhost" || (isV4 && (ntohl(v4.s_addr) >> 24) == 127) ||
      (isV6 && IN6_IS_ADDR_LOOPBACK(&v6))) {
    scope.publish = false;
    return scope;
  }
  if (!isV4 && !isV6) return scope;
  // The loop compares addresses as text, and one IPv6 address has several spellings (::1 and
  // 0:0:0:0:0:0:0:1), so the host goes through KOVP2PCanonicalAddress first.
  const std::string canonical = KOVP2PCanonicalAddress(host);
  for (const KOVP2PLocalAddress& local : KOVP2PLocalAddresses()) {
    if (local.ipv6 != isV6 || local.address != canonical) continue;
    // With an index of 0 there is no interface to pin to, so the scope stays unrestricted, as it
    // does when no local address matches.
    if (local.interfaceIndex != 0) {
      scope.interface = static_cast<AvahiIfIndex>(local.interfaceIndex);
      scope.protocol = isV4 ? AVAHI_PROTO_INET : AVAHI_PROTO_INET6;
    }
    break;
  }
  return scope;
}

// The TXT strings as Avahi's list, every byte kept, in order.
AvahiStringList* TxtList(const KOVP2PLocalAnnouncement& local) {
  AvahiStringList* list = nullptr;
  for (const std::string& entry : KOVP2PDnsSdTxtStrings(local)) {
    list = avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(entry.data()),
                                           entry.size());
  }
  return avahi_string_list_reverse(list);  // adding puts each string first
}

// Copies by the stored size rather than up to a terminator, because a TXT string may hold zero
// bytes. A null list gives an empty vector.
std::vector<std::string> TxtStrings(AvahiStringList* list) {
  std::vector<std::string> strings;
  for (AvahiStringList* at = list; at; at = avahi_string_list_get_next(at)) {
    strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(at)),
                         avahi_string_list_get_size(at));
  }
  return strings;
}

// The address text the core dials; a link-local IPv6 address needs its interface.
std::string AddressText(const AvahiAddress* address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {0};
  avahi_address_snprint(text, sizeof text, address);
  std::string host = text;
  // Tests for fe80::/10: the first byte is 0xfe and the top two bits of the second are 10, so fe80
  // to febf match, while for fec0 the mask gives 0xc0 and the test fails.
  if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xfe &&
      (address->data.ipv6.address[1] & 0xc0) == 0x80) {
    char name[IF_NAMESIZE] = {0};
    // The interface may be unspecified (negative) or already gone; the address is then returned
    // without a suffix. Otherwise fe80::1 found on eth0 becomes fe80::1%eth0.
    if (interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name)) {
      host += std::string("%") + name;
    }
  }
  return host;
}

// A label for traces only, such as "eth0/IPv4". When the index has no name, the number itself is
// shown, as in "7/IPv6".
std::string Where(AvahiIfIndex interface, AvahiProtocol protocol) {
  char name[IF_NAMESIZE] = {0};
  std::string where = interface >= 0 && if_indextoname(static_cast<unsigned>(interface), name)
                          ? name
                          : std::to_string(interface);
  return where + (protocol == AVAHI_PROTO_INET    ? "/IPv4"
                  : protocol == AVAHI_PROTO_INET6 ? "/IPv6"
                                                  : "");
}

}  // namespace

// Holds every Avahi object and the state the callbacks work on. Avahi keeps raw pointers to this
// object and to the Found entries as callback data, so neither may move or go away while the event
// loop can still call back.
class KOVP2PNetworkDnsSd::Impl {
 public:
  explicit Impl(const KOVP2PDnsSdSettings& settings)
      : settings_(settings),
        reconnect_(settings.reconnectInitialDelay, settings.reconnectMaximumDelay) {}
  // Joins Avahi's thread before any member is destroyed; a callback could otherwise run on a
  // half-destroyed object.
  ~Impl() { Stop(); }

  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local);
  void Update(const KOVP2PLocalAnnouncement& local);
  void Stop();

  std::string PublishedName() const {
    // The name is copied out under the lock, so the caller's string is unaffected when Avahi's
    // thread changes publishedName_ later.
    std::lock_guard<std::mutex> lock(shared_);
    return publishedName_;
  }
  bool DaemonReachable() const {
    std::lock_guard<std::mutex> lock(shared_);
    return reachable_;
  }

 private:
  using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
  // A service found by browsing, until it is removed or the source stops.
  struct Found {
    explicit Found(const KOVP2PDnsSdSettings& settings)
        : reoffer(settings.reofferInitialDelay, settings.reofferMaximumDelay) {}
    // Resolver and timer callbacks get only a pointer to the Found, and reach the Impl through
    // this.
    Impl* owner = nullptr;
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    AvahiProtocol protocol = AVAHI_PROTO_UNSPEC;
    std::string name, type, domain;
    AvahiServiceResolver* resolver = nullptr;  // kept open: it reports every change
    // The offer below is meaningful only while this is true. OnResolve clears it before it checks
    // new TXT strings, so that outdated data is not offered again.
    bool hasOffer = false;
    KOVP2PDiscoveredAddress offer;
    AvahiTimeout* timer = nullptr;                     // the next offer, or the next try to resolve
    KOVP2PBackoff<std::chrono::milliseconds> reoffer;  // waits before offering it again
  };

  // Everything below runs on Avahi's thread with its lock held, or on the host's thread
  // before that thread runs or after it stopped.
  void Connect();
  void Disconnect();
  void ScheduleReconnect(std::chrono::milliseconds delay);
  void Browse();
  void Publish();
  void AddService();
  void Rename();
  void Withdraw();
  void Resolve(Found& found);
  void OfferAgainLater(Found& found);
  void Forget(Found& found);
  void SetReachable();
  void SetUnreachable(const std::string& reason);
  void SetPublishedName(const std::string& name);
  // Tells the person at the host, through the core.
  void Note(KOVP2PNetworkNotice notice);

  static void OnClient(AvahiClient* client, AvahiClientState state, void* self);
  static void OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self);
  static void OnBrowse(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags flags, void* self);
  static void OnResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                        AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                        const char* type, const char* domain, const char* hostName,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                        AvahiLookupResultFlags flags, void* found);
  static void OnReconnectTimer(AvahiTimeout* timer, void* self);
  static void OnFoundTimer(AvahiTimeout* timer, void* found);

  void ArmTimer(AvahiTimeout*& timer, std::chrono::milliseconds delay,
                AvahiTimeoutCallback callback, void* data);

  const KOVP2PDnsSdSettings settings_;
  // Not null exactly while the source is started; Update and Stop use it as that test.
  AvahiThreadedPoll* poll_ = nullptr;
  // Belongs to poll_ and is not freed on its own; it is valid only as long as poll_ is.
  const AvahiPoll* api_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  AvahiTimeout* reconnectTimer_ = nullptr;
  KOVP2PBackoff<std::chrono::milliseconds> reconnect_;  // waits before reaching D-Bus again
  // Keyed by interface, family, name, type and domain, so one peer seen on two interfaces has two
  // entries, each with its own resolver and timer. The unique_ptr keeps the address of each Found
  // stable, which Avahi's callback data relies on.
  std::map<Key, std::unique_ptr<Found>> found_;
  // Not owned. Set in Start before the first callback can come and cleared in Stop after the
  // thread is joined.
  KOVP2PDiscoverySink* sink_ = nullptr;
  KOVP2PLocalAnnouncement local_;
  Scope scope_;
  // Starts as the name made from the user name and changes only in Rename. Disconnect leaves it
  // alone, so after a reconnect the service comes back under the alternative name it last had.
  std::string serviceName_;
  bool serviceAdded_ = false;  // the service is in the entry group under serviceName_
  // Set by Stop once the thread is joined; each Avahi callback checks it before it does any work.
  bool stopping_ = false;
  // Limits the unreachable notice to one per Start, and tells SetReachable whether there was an
  // outage to report the end of. It is not cleared when the daemon comes back.
  bool saidUnreachable_ = false;

  // Read from any thread.
  mutable std::mutex shared_;
  std::string publishedName_;
  bool reachable_ = false;
};

// --- Host thread.

void KOVP2PNetworkDnsSd::Impl::Start(KOVP2PDiscoverySink& sink,
                                     const KOVP2PLocalAnnouncement& local) {
  // A second Start begins from nothing: the old thread is joined and the old sink forgotten before
  // any state below is overwritten.
  Stop();
  poll_ = avahi_threaded_poll_new();
  if (!poll_) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot make Avahi's event loop");
    // poll_ is still null here, so later calls to Update and Stop return at once.
    return;
  }
  api_ = avahi_threaded_poll_get(poll_);
  // From here to Connect the order matters: Connect can run OnClient, and through it Browse and
  // AddService, before it returns, and these read the sink, the announcement, the scope and the
  // service name.
  sink_ = &sink;
  local_ = local;
  scope_ = PublishingScope(local.listenHost);
  serviceName_ = KOVP2PDnsSdServiceName(local.userName);
  serviceAdded_ = false;
  stopping_ = false;
  saidUnreachable_ = false;
  reconnect_.Reset();
  if (!scope_.publish) {
    const std::string host = KOVEscapedForTrace(local.listenHost);
    KOVRTCTrace::Trace(1, 1,
                       "KOVP2PNetwork: dns-sd: listening on the loopback address %s: not "
                       "announced, only browsing",
                       host.c_str());
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::NotAnnounced;
    notice.address = {local.listenHost, local.listenPort};
    Note(std::move(notice));
  }
  // Before Avahi's thread runs, the first callbacks come on this thread.
  Connect();
  if (avahi_threaded_poll_start(poll_) < 0) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot start Avahi's event loop");
    // Releases the client and whatever Connect already created, and leaves the object as if it had
    // not been started.
    Stop();
  }
}

// Replaces the stored announcement and, if the service is up, its TXT strings. The registered name
// and port stay as they are, since serviceName_ and scope_ are set in Start and the port is handed
// over only in AddService.
void KOVP2PNetworkDnsSd::Impl::Update(const KOVP2PLocalAnnouncement& local) {
  if (!poll_) return;
  // Called on the host's thread while Avahi's thread may be in a callback; the lock keeps group_,
  // serviceName_ and local_ steady until the update is done.
  avahi_threaded_poll_lock(poll_);
  // Stored even when nothing is published: the next AddService builds its TXT strings from it, and
  // OnResolve compares found fingerprints with it.
  local_ = local;
  if (serviceAdded_ && group_) {
    AvahiStringList* txt = TxtList(local_);
    // The daemon finds the entry by interface, protocol, name, type and domain, so these must be
    // the same values AddService passed. An update of a committed group needs no new commit.
    const int result = avahi_entry_group_update_service_txt_strlst(
        group_, scope_.interface, scope_.protocol, static_cast<AvahiPublishFlags>(0),
        serviceName_.c_str(), kKOVP2PDnsSdServiceType, nullptr, txt);
    avahi_string_list_free(txt);
    if (result < 0) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot update the TXT records: %s",
                         avahi_strerror(result));
    }
  }
  avahi_threaded_poll_unlock(poll_);
}

void KOVP2PNetworkDnsSd::Impl::Stop() {
  if (!poll_) return;
  // Avahi forbids this call on its own event thread, so Stop must not be called from a sink
  // callback that runs there. After the join, the frees below need no poll lock.
  avahi_threaded_poll_stop(poll_);  // joins Avahi's thread (no-op when it never ran)
  stopping_ = true;                 // a callback from inside a free below does nothing
  Disconnect();
  // Timers belong to the event loop, so this one is freed while api_ and poll_ still exist;
  // Disconnect has already freed those of the found services.
  if (reconnectTimer_) api_->timeout_free(reconnectTimer_);
  reconnectTimer_ = nullptr;
  avahi_threaded_poll_free(poll_);
  poll_ = nullptr;
  api_ = nullptr;
  sink_ = nullptr;
  std::lock_guard<std::mutex> lock(shared_);
  publishedName_.clear();
  reachable_ = false;
}

// --- Avahi's thread.

void KOVP2PNetworkDnsSd::Impl::Connect() {
  int error = 0;
  // With AVAHI_CLIENT_NO_FAIL a missing daemon is not an error: the client is created, reports
  // AVAHI_CLIENT_CONNECTING and waits for the daemon by itself.
  AvahiClient* client = avahi_client_new(api_, AVAHI_CLIENT_NO_FAIL, &Impl::OnClient, this, &error);
  if (!client) {
    // Even D-Bus is missing: the client cannot wait for the daemon, so try again later.
    SetUnreachable(avahi_strerror(error));
    ScheduleReconnect(reconnect_.Next());
    return;
  }
  client_ = client;
}

// Frees the client and all that hangs on it, but keeps the event loop, the reconnect timer and
// serviceName_, so that Connect can follow directly. Freeing a client also frees its browsers,
// resolvers and entry groups; it therefore goes last, or the frees before it would act on dangling
// pointers.
void KOVP2PNetworkDnsSd::Impl::Disconnect() {
  // Destroying a Found releases neither its timer nor its resolver, so Forget must run on each
  // entry before the map is cleared.
  for (auto& entry : found_) Forget(*entry.second);
  found_.clear();
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
  if (group_) avahi_entry_group_free(group_);  // withdraws the service
  group_ = nullptr;
  serviceAdded_ = false;
  if (client_) avahi_client_free(client_);
  client_ = nullptr;
  SetPublishedName("");
}

// Creates the timer on first use and afterwards only moves its due time, so one pointer stands for
// at most one pending call. The callback and data count only at creation: a given timer must be
// armed with the same pair each time, as ScheduleReconnect and OfferAgainLater do.
void KOVP2PNetworkDnsSd::Impl::ArmTimer(AvahiTimeout*& timer, std::chrono::milliseconds delay,
                                        AvahiTimeoutCallback callback, void* data) {
  timeval when{};
  // Sets the due time to now plus the delay, with no random jitter: 2000 means two seconds from
  // this call.
  avahi_elapse_time(&when, static_cast<unsigned>(delay.count()), 0);
  if (timer) {
    api_->timeout_update(timer, &when);
  } else {
    timer = api_->timeout_new(api_, &when, callback, data);
  }
}

// There is a single reconnect timer, so a new request replaces a pending one instead of adding a
// second reconnect.
void KOVP2PNetworkDnsSd::Impl::ScheduleReconnect(std::chrono::milliseconds delay) {
  ArmTimer(reconnectTimer_, delay, &Impl::OnReconnectTimer, this);
}

void KOVP2PNetworkDnsSd::Impl::OnReconnectTimer(AvahiTimeout* timer, void* data) {
  auto* self = static_cast<Impl*>(data);
  self->api_->timeout_update(timer, nullptr);  // fires again only when armed again
  if (self->stopping_) return;
  // Connect overwrites client_, so the old client and its objects must be gone first. This also
  // ends a client that still works when only its browser failed.
  self->Disconnect();
  self->Connect();
}

void KOVP2PNetworkDnsSd::Impl::OnClient(AvahiClient* client, AvahiClientState state, void* data) {
  auto* self = static_cast<Impl*>(data);
  if (self->stopping_) return;
  // Browse and Publish below use client_, which Connect has not assigned yet during that first
  // call.
  self->client_ = client;  // the first call comes from inside avahi_client_new
  switch (state) {
    // Can come more than once for one client, for example after the daemon has re-registered its
    // host name. Browse then does nothing, and Publish adds the service that Withdraw took out.
    case AVAHI_CLIENT_S_RUNNING:
      self->SetReachable();
      self->Browse();
      self->Publish();
      break;
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
      // The daemon's host name is being (re)established: what is published waits for it.
      self->SetReachable();
      self->Browse();
      self->Withdraw();
      break;
    // No reconnect is scheduled here, because the client itself watches the bus for the daemon.
    case AVAHI_CLIENT_CONNECTING:
      self->SetUnreachable("the daemon is not on the D-Bus system bus");
      break;
    // A failed client does not recover, for instance after the daemon has gone away, so it has to
    // be replaced as a whole.
    case AVAHI_CLIENT_FAILURE: {
      const int error = avahi_client_errno(client);
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: the Avahi client failed: %s",
                         avahi_strerror(error));
      self->SetUnreachable(avahi_strerror(error));
      // A new client, made from the loop rather than inside this client's own callback.
      self->ScheduleReconnect(self->reconnect_.Next());
      break;
    }
  }
}

void KOVP2PNetworkDnsSd::Impl::Browse() {
  // Makes repeated calls harmless: one browser lives as long as its client, and Disconnect clears
  // browser_ so that the next client gets a new one.
  if (browser_ || !client_) return;
  browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                       kKOVP2PDnsSdServiceType, nullptr,
                                       static_cast<AvahiLookupFlags>(0), &Impl::OnBrowse, this);
  if (!browser_) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot browse for %s: %s",
                       kKOVP2PDnsSdServiceType, avahi_strerror(avahi_client_errno(client_)));
  }
}

void KOVP2PNetworkDnsSd::Impl::Publish() {
  // OnClient also calls this on a loopback scope, where nothing may be announced. The daemon takes
  // entries properly only in the running state, once its host name is settled.
  if (!scope_.publish || !client_ || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING) {
    return;
  }
  if (!group_) {
    group_ = avahi_entry_group_new(client_, &Impl::OnGroup, this);
    if (!group_) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot make an entry group: %s",
                         avahi_strerror(avahi_client_errno(client_)));
      return;
    }
  }
  // The group outlives a Withdraw, which only empties it; serviceAdded_ tells whether it has to be
  // filled again.
  if (!serviceAdded_) AddService();
}

// Needs an empty group_. Puts the service in under serviceName_, moving to the next name as long
// as the daemon refuses it, and commits. Success here means only that the daemon accepted the
// request; OnGroup reports when the name is established on the network.
void KOVP2PNetworkDnsSd::Impl::AddService() {
  AvahiStringList* txt = TxtList(local_);
  // attempt runs from 0 to 20, so the service is offered to the daemon at most 21 times. If each
  // try collides, serviceAdded_ stays false and a later Publish starts again from the last name.
  for (int attempt = 0; attempt <= kMaxLocalRenames; ++attempt) {
    // The two null arguments leave the domain and the host name to the daemon's defaults. The port
    // is passed in host byte order.
    int result = avahi_entry_group_add_service_strlst(
        group_, scope_.interface, scope_.protocol, static_cast<AvahiPublishFlags>(0),
        serviceName_.c_str(), kKOVP2PDnsSdServiceType, nullptr, nullptr, local_.listenPort, txt);
    if (result == AVAHI_ERR_COLLISION) {  // another client of this daemon has the name
      Rename();
      continue;
    }
    // Entries are not announced until the group is committed.
    if (result >= 0) result = avahi_entry_group_commit(group_);
    if (result < 0) {
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot publish \"%s\": %s",
                         KOVEscapedForTrace(serviceName_).c_str(), avahi_strerror(result));
      // Empties the group again, so that a later attempt does not add to leftovers of this one.
      avahi_entry_group_reset(group_);
    } else {
      serviceAdded_ = true;
    }
    break;
  }
  avahi_string_list_free(txt);
}

// Moves serviceName_ to Avahi's next alternative, "bob" to "bob #2" and then "bob #3", and reports
// both names. The user name in local_ is not touched, so the TXT strings still carry the original.
// The caller has to add the service again.
void KOVP2PNetworkDnsSd::Impl::Rename() {
  char* next = avahi_alternative_service_name(serviceName_.c_str());
  KOVP2PNetworkNotice notice;
  notice.kind = KOVP2PNetworkNotice::Kind::ServiceRenamed;
  notice.name = serviceName_;
  if (next) serviceName_ = next;
  // Avahi allocated the string, so Avahi's own free releases it; null is accepted.
  avahi_free(next);
  notice.renamed = serviceName_;
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: the service name \"%s\" is taken; now \"%s\"",
                     KOVEscapedForTrace(notice.name).c_str(),
                     KOVEscapedForTrace(notice.renamed).c_str());
  Note(std::move(notice));
}

void KOVP2PNetworkDnsSd::Impl::Withdraw() {
  // A reset removes the entries but keeps the group usable, so Publish can fill the same one when
  // the daemon runs again.
  if (group_) avahi_entry_group_reset(group_);
  serviceAdded_ = false;
  SetPublishedName("");
}

void KOVP2PNetworkDnsSd::Impl::OnGroup(AvahiEntryGroup* group, AvahiEntryGroupState state,
                                       void* data) {
  auto* self = static_cast<Impl*>(data);
  if (self->stopping_) return;
  self->group_ = group;  // the first call may come from inside avahi_entry_group_new
  switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: published \"%s\" on port %u",
                         KOVEscapedForTrace(self->serviceName_).c_str(),
                         static_cast<unsigned>(self->local_.listenPort));
      // Only now is the name visible through PublishedName, because until this state another host
      // could still contest it.
      self->SetPublishedName(self->serviceName_);
      break;
    case AVAHI_ENTRY_GROUP_COLLISION:
      // Another host announces this name: the next alternative, as DNS-SD resolves it.
      self->Rename();
      // The group still holds the entry under the old name. It must be emptied before AddService,
      // or the service would be added beside it.
      avahi_entry_group_reset(group);
      self->serviceAdded_ = false;
      self->AddService();
      break;
    case AVAHI_ENTRY_GROUP_FAILURE:
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: publishing \"%s\" failed: %s",
                         KOVEscapedForTrace(self->serviceName_).c_str(),
                         avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
      self->serviceAdded_ = false;
      self->SetPublishedName("");
      break;
    case AVAHI_ENTRY_GROUP_UNCOMMITED:
    case AVAHI_ENTRY_GROUP_REGISTERING:
      break;
  }
}

void KOVP2PNetworkDnsSd::Impl::OnBrowse(AvahiServiceBrowser*, AvahiIfIndex interface,
                                        AvahiProtocol protocol, AvahiBrowserEvent event,
                                        const char* name, const char* type, const char* domain,
                                        AvahiLookupResultFlags flags, void* data) {
  auto* self = static_cast<Impl*>(data);
  if (self->stopping_) return;
  switch (event) {
    case AVAHI_BROWSER_NEW: {
      if (flags & AVAHI_LOOKUP_RESULT_OUR_OWN) return;  // this peer's own service
      // Browsing covers all interfaces and both families, so the same service can be reported
      // several times; interface and protocol in the key keep those reports apart.
      Key key{interface, protocol, name, type, domain};
      // A repeated report changes nothing; the resolver already open for this key goes on
      // reporting.
      if (self->found_.count(key)) return;
      auto found = std::make_unique<Found>(self->settings_);
      found->owner = self;
      found->interface = interface;
      found->protocol = protocol;
      found->name = name;
      found->type = type;
      found->domain = domain;
      // Taken before the move, and still valid after it: the map takes over the pointer while the
      // object stays where it is on the heap.
      Found& entry = *found;
      self->found_.emplace(key, std::move(found));
      self->Resolve(entry);
      break;
    }
    case AVAHI_BROWSER_REMOVE: {
      auto at = self->found_.find(Key{interface, protocol, name, type, domain});
      if (at == self->found_.end()) return;
      // Only no longer offered: a connection to that peer, if any, is not touched.
      KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: \"%s\" on %s is gone",
                         KOVEscapedForTrace(name).c_str(), Where(interface, protocol).c_str());
      // The resolver and the timer hold a pointer to this entry, so they are freed before erase
      // destroys it.
      self->Forget(*at->second);
      self->found_.erase(at);
      break;
    }
    case AVAHI_BROWSER_FAILURE:
      KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: browsing failed: %s",
                         avahi_strerror(avahi_client_errno(self->client_)));
      // Only schedules: the failed browser is freed by Disconnect when the timer fires, not inside
      // its own callback. The wait is the initial delay each time, and reconnect_ is not advanced.
      self->ScheduleReconnect(self->settings_.reconnectInitialDelay);
      break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
      break;
  }
}

// Expects found.resolver to be null and the entry to be in found_, since its address becomes the
// callback data. The outcome arrives in OnResolve.
void KOVP2PNetworkDnsSd::Impl::Resolve(Found& found) {
  // Resolved on the family it was found on: a service announced over IPv4 resolves to the
  // IPv4 address its peer listens on.
  found.resolver =
      avahi_service_resolver_new(client_, found.interface, found.protocol, found.name.c_str(),
                                 found.type.c_str(), found.domain.c_str(), found.protocol,
                                 static_cast<AvahiLookupFlags>(0), &Impl::OnResolve, &found);
  if (!found.resolver) {
    KOVRTCTrace::Trace(1, 3, "KOVP2PNetwork: dns-sd: cannot resolve \"%s\": %s",
                       KOVEscapedForTrace(found.name).c_str(),
                       avahi_strerror(avahi_client_errno(client_)));
    OfferAgainLater(found);  // tries to resolve again then
  }
}

void KOVP2PNetworkDnsSd::Impl::OnResolve(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                         AvahiProtocol protocol, AvahiResolverEvent event,
                                         const char* name, const char*, const char*, const char*,
                                         const AvahiAddress* address, uint16_t port,
                                         AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
  Found& found = *static_cast<Found*>(data);
  Impl* self = found.owner;
  if (self->stopping_) return;
  const std::string shownName = KOVEscapedForTrace(name ? name : "");
  const std::string where = Where(interface, protocol);
  if (event == AVAHI_RESOLVER_FAILURE) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: cannot resolve \"%s\" on %s: %s",
                       shownName.c_str(), where.c_str(),
                       avahi_strerror(avahi_client_errno(self->client_)));
    avahi_service_resolver_free(resolver);  // a failed resolver reports nothing more
    found.resolver = nullptr;
    self->OfferAgainLater(found);
    return;
  }
  KOVP2PDnsSdClaim claim;
  std::string why;
  // The resolver stays open and calls again when the service changes. The earlier offer is dropped
  // first, so if the new TXT strings are rejected below, a timer still pending finds nothing to
  // offer.
  found.hasOffer = false;
  if (!KOVP2PDnsSdReadTxt(TxtStrings(txt), self->local_.protocolVersion, claim, why)) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: ignored \"%s\" on %s: %s", shownName.c_str(),
                       where.c_str(), why.c_str());
    return;
  }
  // OnBrowse skips only services of this very Avahi client. The fingerprint also catches the same
  // identity announced through another client, such as a second process on this machine.
  if (claim.fingerprint == self->local_.fingerprint) {
    KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: \"%s\" on %s is this peer's own identity",
                       shownName.c_str(), where.c_str());
    return;
  }
  found.offer.address.host = AddressText(address, interface);
  found.offer.address.port = port;
  found.offer.claimedName = claim.userName;
  found.offer.claimedFingerprint = claim.fingerprint;
  found.offer.source = kSourceName;
  found.hasOffer = true;
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: \"%s\" on %s claims \"%s\" %s at %s",
                     shownName.c_str(), where.c_str(), KOVEscapedForTrace(claim.userName).c_str(),
                     KOVP2PPrintableFingerprint(claim.fingerprint).c_str(),
                     KOVEscapedForTrace(found.offer.address.ToString()).c_str());
  if (self->sink_) self->sink_->OfferAddress(found.offer);
  // Reset comes before the timer is armed, so each fresh answer starts the waits over. With the
  // default settings they are 2, 4, 8, 16 and 32 seconds, then 60, where doubling to 64 would pass
  // the maximum.
  found.reoffer.Reset();
  self->OfferAgainLater(found);
}

// One timer serves both purposes: OnFoundTimer decides whether to offer again or to resolve again.
// Each call takes the next, longer wait, so repeated failures to resolve are also spaced further
// and further apart.
void KOVP2PNetworkDnsSd::Impl::OfferAgainLater(Found& found) {
  ArmTimer(found.timer, found.reoffer.Next(), &Impl::OnFoundTimer, &found);
}

void KOVP2PNetworkDnsSd::Impl::OnFoundTimer(AvahiTimeout*, void* data) {
  Found& found = *static_cast<Found*>(data);
  Impl* self = found.owner;
  if (self->stopping_) return;
  if (found.hasOffer) {
    if (self->sink_) self->sink_->OfferAddress(found.offer);
  } else if (!found.resolver) {
    self->Resolve(found);
    // Returning here keeps the backoff from advancing twice for one failure.
    if (!found.resolver) return;  // Resolve armed the timer again
  } else {
    return;  // resolving, or announced with TXT records that are not a peer's: wait
  }
  // Reached after an offer was repeated or a new resolver was opened. In the second case OnResolve
  // arms the same timer anew once it has a usable answer.
  self->OfferAgainLater(found);
}

// Releases the Avahi objects of one entry and clears the pointers, so a second call does nothing.
// The entry itself stays in found_ until the caller removes it.
void KOVP2PNetworkDnsSd::Impl::Forget(Found& found) {
  if (found.timer) api_->timeout_free(found.timer);
  found.timer = nullptr;
  if (found.resolver) avahi_service_resolver_free(found.resolver);
  found.resolver = nullptr;
}

void KOVP2PNetworkDnsSd::Impl::SetReachable() {
  // Done on each sign of life, before the early return below, so the next outage begins again with
  // the shortest wait.
  reconnect_.Reset();
  {
    std::lock_guard<std::mutex> lock(shared_);
    // Only a change from unreachable to reachable is traced and noted; OnClient calls this for
    // several states in a row.
    if (reachable_) return;
    reachable_ = true;
  }
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: avahi-daemon reachable");
  // A daemon that answers at first try causes no notice. The mutex is released by now, so a sink
  // that calls a getter from Notify does not deadlock.
  if (saidUnreachable_) {
    KOVP2PNetworkNotice notice;
    notice.kind = KOVP2PNetworkNotice::Kind::DaemonReachable;
    Note(std::move(notice));
  }
}

void KOVP2PNetworkDnsSd::Impl::SetUnreachable(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(shared_);
    reachable_ = false;
  }
  KOVRTCTrace::Trace(1, 1, "KOVP2PNetwork: dns-sd: no avahi-daemon reachable: %s", reason.c_str());
  // Later failures, such as each failed reconnect, are traced above but cause no further notice.
  if (saidUnreachable_) return;
  saidUnreachable_ = true;
  KOVP2PNetworkNotice notice;
  notice.kind = KOVP2PNetworkNotice::Kind::DaemonUnreachable;
  notice.reason = reason;
  Note(std::move(notice));
}

void KOVP2PNetworkDnsSd::Impl::SetPublishedName(const std::string& name) {
  std::lock_guard<std::mutex> lock(shared_);
  publishedName_ = name;
}

// Stamps the notice with this source's name, so callers fill in only the kind and its details.
// Without a sink the notice is dropped.
void KOVP2PNetworkDnsSd::Impl::Note(KOVP2PNetworkNotice notice) {
  notice.source = kSourceName;
  if (sink_) sink_->Notify(notice);
}

// --- The source.

KOVP2PNetworkDnsSd::KOVP2PNetworkDnsSd(const KOVP2PDnsSdSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {}

// Defined here rather than in the header because unique_ptr needs the complete Impl to delete it.
// Deleting the Impl stops the source.
KOVP2PNetworkDnsSd::~KOVP2PNetworkDnsSd() = default;

void KOVP2PNetworkDnsSd::Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) {
  impl_->Start(sink, local);
}

// Has no effect before Start or after Stop, since Update then finds no event loop.
void KOVP2PNetworkDnsSd::LocalStatusChanged(const KOVP2PLocalAnnouncement& local) {
  impl_->Update(local);
}

void KOVP2PNetworkDnsSd::Stop() { impl_->Stop(); }

std::string KOVP2PNetworkDnsSd::PublishedName() const { return impl_->PublishedName(); }

bool KOVP2PNetworkDnsSd::DaemonReachable() const { return impl_->DaemonReachable(); }
