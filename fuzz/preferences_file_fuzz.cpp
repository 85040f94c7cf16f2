// Feeds bytes to the preference repository file reader. Whatever it accepts must have exactly
// one byte form: serializing the entries gives back the input, which parses to the same
// entries. Each input is also tried with its checksum corrected, so that mutations get past
// the checksum and reach the entry parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KOVPreferenceFileFormat.h"

namespace {
void Check(const uint8_t* data, size_t size) {
  KOVPreferenceEntries entries;
  if (!KOVPreferenceFileFormat::Parse(data, size, &entries)) {
    if (!entries.empty()) std::abort();  // a refused file yields nothing
    return;
  }
  const std::string bytes = KOVPreferenceFileFormat::Serialize(entries);
  if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) std::abort();
  KOVPreferenceEntries again;
  if (!KOVPreferenceFileFormat::Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      &again) ||
      !(again == entries)) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Check(data, size);
  if (size >= 4) {
    std::vector<uint8_t> sealed(data, data + size);
    uint32_t crc = KOVPreferenceFileFormat::Checksum(sealed.data(), size - 4);
    for (int i = 0; i < 4; ++i) sealed[size - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    Check(sealed.data(), sealed.size());
  }
  return 0;
}
