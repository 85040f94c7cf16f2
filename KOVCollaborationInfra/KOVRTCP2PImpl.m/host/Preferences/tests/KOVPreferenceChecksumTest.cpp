// The file checksum goes through its bytes eight at a time: at every length and alignment it
// must give the CRC-32 that the bit-by-bit definition gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "KOVPreferenceFileFormat.h"

namespace {

// The definition: reflected CRC-32, polynomial 0xEDB88320, one bit at a time.
uint32_t BitByBit(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

TEST(PreferenceChecksumTest, AgreesWithTheDefinitionAtEveryLengthAndAlignment) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(4096 + 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t size : {0u, 1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u}) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", size " + std::to_string(size));
      EXPECT_EQ(BitByBit(bytes.data() + offset, size),
                KOVPreferenceFileFormat::Checksum(bytes.data() + offset, size));
    }
  }
  const std::vector<uint8_t> ones(100, 0xFF), zeros(100, 0);
  EXPECT_EQ(BitByBit(ones.data(), ones.size()),
            KOVPreferenceFileFormat::Checksum(ones.data(), ones.size()));
  EXPECT_EQ(BitByBit(zeros.data(), zeros.size()),
            KOVPreferenceFileFormat::Checksum(zeros.data(), zeros.size()));
}

}  // namespace
