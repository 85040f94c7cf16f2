// The reader of a connection offer's plain form on arbitrary bytes, as they come out of a
// sealed message whose signature verified (so from anyone with a key). A refusal must say
// why and leave the output alone; an accepted offer must hold only what its bounds allow and
// be written back as the very bytes it was read from.
#include <cstdint>
#include <string>

#include "Protocol/KOVP2POffer.h"
#include "Transport/KOVP2PAddressKind.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string plain(reinterpret_cast<const char*>(data), size);
  KOVP2POffer offer;
  offer.from = "untouched";
  std::string why;
  if (!KOVP2PDecodeOffer(plain, offer, why)) {
    if (why.empty() || offer.from != "untouched") __builtin_trap();
    return 0;
  }
  if (offer.from.empty() || offer.from.size() > kKOVP2POfferMaxNameBytes ||
      offer.to.size() != 64 || offer.nonce.size() != 2 * kKOVP2POfferNonceBytes ||
      offer.addresses.size() > kKOVP2POfferMaxAddresses) {
    __builtin_trap();
  }
  for (const KOVP2POfferedAddress& offered : offer.addresses) {
    if (offered.address.port == 0 ||
        (offered.mapped &&
         KOVP2PClassifyAddress(offered.address.host) != KOVP2PAddressKind::kPublic4)) {
      __builtin_trap();
    }
  }
  std::string again;
  if (!KOVP2PEncodeOffer(offer, again, why) || again != plain) __builtin_trap();
  return 0;
}
