// The repository file's byte form: one exact form per content, and every damage refused.
#include <climits>
#include <string>
#include <vector>

#include "DamagedFileCases.h"

namespace kovprefs_test {
namespace {

bool ParseString(const std::string& bytes, KOVPreferenceEntries* entries) {
  return KOVPreferenceFileFormat::Parse(reinterpret_cast<const uint8_t*>(bytes.data()),
                                        bytes.size(), entries);
}

// Each case is serialized, parsed and serialized again, and the second byte string must equal the
// first. Comparing entries alone would miss a writer that has two forms for one content.
TEST(PreferenceFileFormatTest, ContentRoundTripsThroughOneExactByteForm) {
  std::vector<int32_t> many(20000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int32_t>(i) - 10000;
  struct Case {
    const char* name;
    KOVPreferenceEntries entries;
  };
  const Case cases[] = {
      {"empty repository", {}},
      {"sample", SampleEntries()},
      {"extremes",
       {{"", Ints({})},
        {std::string("nul\0key", 7), Bytes(std::string("\0\xff", 2))},
        {"min max", Ints({INT_MIN, INT_MAX, 0, -1})},
        {"no bytes", Bytes("")}}},
      {"large", {{"many", Ints(many)}, {"blob", Bytes(std::string(70000, '\x5a'))}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = KOVPreferenceFileFormat::Serialize(c.entries);
    // The leftover entry must be gone afterwards, so Parse has to replace what the caller passes
    // in and not add to it. The empty repository is the case that shows this most plainly.
    KOVPreferenceEntries parsed = {{"stale", Ints({1})}};
    ASSERT_TRUE(ParseString(bytes, &parsed));
    EXPECT_EQ(c.entries, parsed);
    EXPECT_EQ(bytes, KOVPreferenceFileFormat::Serialize(parsed));
  }
  // Magic, version, count and checksum only.
  EXPECT_EQ(16u, KOVPreferenceFileFormat::Serialize({}).size());
  // Less the 16 fixed bytes, the sample's entries take 42. A change of layout made in both writer
  // and parser passes the round trips but fails here.
  EXPECT_EQ(58u, SampleFile().size());
}

TEST(PreferenceFileFormatTest, IntegersAreLittleEndianAndChecksumIsCrc32) {
  // The expected bytes spell out the order: 0x01020304 is stored as 04 03 02 01, and -2, which is
  // 0xFFFFFFFE in two's complement, as FE FF FF FF. The values start at offset 22, ten bytes after
  // the 12 of magic, version and count.
  const std::string bytes = KOVPreferenceFileFormat::Serialize({{"k", Ints({0x01020304, -2})}});
  EXPECT_EQ(std::string("KOVP\x01\0\0\0\x01\0\0\0", 12), bytes.substr(0, 12));
  EXPECT_EQ(std::string("\x04\x03\x02\x01\xfe\xff\xff\xff", 8), bytes.substr(22, 8));
  // The well-known check value of CRC-32.
  EXPECT_EQ(0xCBF43926u,
            KOVPreferenceFileFormat::Checksum(reinterpret_cast<const uint8_t*>("123456789"), 9));
}

// Written in pieces, the file is the same bytes, of the size said beforehand; a writer that
// refuses a piece is handed nothing after it.
TEST(PreferenceFileFormatTest, PiecesMakeTheSameFileAndStopAtARefusal) {
  const KOVPreferenceEntries entries = {
      {"a small value", Bytes("xyz")},
      {"big", Bytes(std::string(50000, '\x33'))},
      {"ints", Ints({1, -2, 3})},
      {"second big", Bytes(std::string(3000, '\x44'))},
      {"tail", Bytes("")},
  };
  const std::string whole = KOVPreferenceFileFormat::Serialize(entries);
  EXPECT_EQ(whole.size(), KOVPreferenceFileFormat::SerializedSize(entries));
  std::vector<std::string> pieces;
  // Each piece is copied inside the callback, so the test does not rely on the pointer staying
  // valid after the callback returns.
  ASSERT_TRUE(KOVPreferenceFileFormat::SerializeTo(entries, [&](const void* data, size_t size) {
    pieces.emplace_back(static_cast<const char*>(data), size);
    return true;
  }));
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_FALSE(piece.empty());
    joined += piece;
  }
  EXPECT_EQ(whole, joined);
  ASSERT_GE(pieces.size(), 3u) << "the large values are handed over as they are";
  for (size_t refused = 0; refused < pieces.size(); ++refused) {
    SCOPED_TRACE("piece " + std::to_string(refused) + " refused");
    // The callback counts its calls and refuses the one whose index is `refused`. With refused = 2
    // it accepts calls 0 and 1, refuses call 2, and the count must stop at 3.
    size_t calls = 0;
    EXPECT_FALSE(KOVPreferenceFileFormat::SerializeTo(
        entries, [&](const void*, size_t) { return calls++ != refused; }));
    EXPECT_EQ(refused + 1, calls);
  }
}

TEST(PreferenceFileFormatTest, EveryDamageIsRefusedAndLeavesNoEntries) {
  for (const DamageCase& c : DamageCases()) {
    SCOPED_TRACE(c.name);
    KOVPreferenceEntries parsed = {{"stale", Ints({1})}};
    EXPECT_FALSE(ParseString(c.bytes, &parsed));
    EXPECT_TRUE(parsed.empty());
  }
}

}  // namespace
}  // namespace kovprefs_test
