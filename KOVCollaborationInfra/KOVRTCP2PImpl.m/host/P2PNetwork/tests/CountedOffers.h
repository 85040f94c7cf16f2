// Discovery offers written down as a source makes them: the positive marker a test awaits
// before it asserts that something did not happen (a source that re-offers a followed name
// at every interval has run that many rounds, and would have offered what it must not by
// then).
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Discovery/KOVP2PNetworkDiscovery.h"

namespace kovnet_test {

// A sink that writes down every offer and passes everything on to the core's.
class OfferLog : public KOVP2PDiscoverySink {
 public:
  struct Offer {
    KOVP2PDiscoveredAddress offered;  // without its outcome callback
    std::chrono::steady_clock::time_point at;  // when the source made it
  };
  OfferLog() = default;
  explicit OfferLog(KOVP2PDiscoverySink& core) : core_(&core) {}
  // Before the source that offers here starts its threads.
  void PassTo(KOVP2PDiscoverySink& core) { core_ = &core; }

  // The offers so far, in the order they were made.
  std::vector<Offer> Offers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return offers_;
  }
  // How many offers claimed `name`.
  int OffersOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Offer& offer : offers_) n += offer.offered.claimedName == name;
    return n;
  }

  void OfferAddress(const KOVP2PDiscoveredAddress& offered) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      offers_.push_back({offered, std::chrono::steady_clock::now()});
      offers_.back().offered.outcome = nullptr;
    }
    core_->OfferAddress(offered);
  }
  void Notify(const KOVP2PNetworkNotice& notice) override { core_->Notify(notice); }
  const KOVP2PPresenceSigner& Signer() override { return core_->Signer(); }
  std::string PinnedFingerprint(const std::string& name) override {
    return core_->PinnedFingerprint(name);
  }
  void SealedMessage(std::vector<uint8_t> sealed) override {
    core_->SealedMessage(std::move(sealed));
  }

 private:
  KOVP2PDiscoverySink* core_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Offer> offers_;
};

// Added to a core in place of `source`: starts, updates and stops it, with an OfferLog
// between it and the core's sink.
class CountedOffers : public KOVP2PDiscoverySource, public OfferLog {
 public:
  explicit CountedOffers(std::shared_ptr<KOVP2PDiscoverySource> source)
      : source_(std::move(source)) {}

  void Start(KOVP2PDiscoverySink& sink, const KOVP2PLocalAnnouncement& local) override {
    PassTo(sink);
    source_->Start(*this, local);
  }
  void LocalStatusChanged(const KOVP2PLocalAnnouncement& local) override {
    source_->LocalStatusChanged(local);
  }
  void Stop() override { source_->Stop(); }
  bool PostSealed(const std::string& fingerprint, std::vector<uint8_t> sealed) override {
    return source_->PostSealed(fingerprint, std::move(sealed));
  }
  KOVP2PFollowing Following(const std::string& name,
                            const std::string& fingerprint) const override {
    return source_->Following(name, fingerprint);
  }

 private:
  const std::shared_ptr<KOVP2PDiscoverySource> source_;
};

}  // namespace kovnet_test
