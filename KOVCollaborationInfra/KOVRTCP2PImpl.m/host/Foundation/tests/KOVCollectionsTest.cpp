// The platform's 1-based collections: positions, refusals, the string set and the
// string-keyed dictionary with its two-cursor value walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "KOVCollections.h"

namespace {

// Reads through the 1-based operator[], so a comparison checks order and indexing as well as
// content.
std::vector<int> Contents(const KOVRawCollint& list) {
  std::vector<int> v;
  for (int i = 1; i <= list.Size(); ++i) v.push_back(list[i]);
  return v;
}

TEST(KOVListTest, PositionsStartAtOneAndZeroMeansAbsent) {
  KOVRawCollint list;
  EXPECT_EQ(0, list.Locate(10));
  for (int v : {10, 20, 10, 30}) list.Append(v);
  ASSERT_EQ(4, list.Size());
  EXPECT_EQ(10, list[1]);
  EXPECT_EQ(30, list[4]);
  EXPECT_EQ(1, list.Locate(10));
  EXPECT_EQ(3, list.Locate(10, 2)) << "search from a later position";
  // From position 4 only the 30 is left to search, so neither 10 can be found.
  EXPECT_EQ(0, list.Locate(10, 4));
  EXPECT_EQ(1, list.Locate(10, -5)) << "a start before 1 starts at 1";
  EXPECT_EQ(0, list.Locate(99));
}

TEST(KOVListTest, RemoveAndSetRefuseOutOfRangePositions) {
  KOVRawCollint list;
  for (int v : {10, 20, 30}) list.Append(v);
  // With three elements, 4 is the first position past the end, while 0 and -1 lie below the first.
  for (int position : {0, -1, 4, 100}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(0, list.RemovePosition(position));
    EXPECT_EQ(0, list.SetValue(position, 99));
    EXPECT_EQ((std::vector<int>{10, 20, 30}), Contents(list));
  }
  EXPECT_EQ(1, list.RemovePosition(1));
  EXPECT_EQ((std::vector<int>{20, 30}), Contents(list)) << "later elements move up";
  EXPECT_EQ(1, list.SetValue(2, 31));
  // Size() is itself the last valid position, so this drops the 31 set just before.
  EXPECT_EQ(1, list.RemovePosition(list.Size()));
  EXPECT_EQ((std::vector<int>{20}), Contents(list));
  list.RemoveAll();
  EXPECT_EQ(0, list.Size());
  EXPECT_EQ(0, list.RemovePosition(1));
}

TEST(KOVSetValKOVUnicodeStringTest, HoldsEachValueOnceInInsertionOrder) {
  KOVSetValKOVUnicodeString set;
  EXPECT_EQ(1, set.Add("b"));
  EXPECT_EQ(1, set.Add("a"));
  EXPECT_EQ(0, set.Add("b"));
  EXPECT_EQ(1, set.Add("B")) << "compared exactly, case included";
  ASSERT_EQ(3, set.Size());
  EXPECT_TRUE(set[1] == "b");
  EXPECT_TRUE(set[2] == "a");
  EXPECT_EQ(3, set.Locate("B"));
  EXPECT_EQ(0, set.Locate("c"));

  EXPECT_EQ(1, set.Remove("b"));
  EXPECT_EQ(0, set.Remove("b"));
  EXPECT_EQ(2, set.Size());
  // Removing "b" from the front moves "a" from 2 to 1 and "B" from 3 to 2, so the re-added "b"
  // lands at 3, not in its old place.
  EXPECT_EQ(1, set.Locate("a"));
  EXPECT_EQ(1, set.Add("b")) << "a removed value may come back";
  EXPECT_EQ(3, set.Locate("b"));
}

TEST(KOVSetValKOVUnicodeStringTest, ContainsAgreesWithTheValuesThroughEveryChange) {
  // Contains answers from the set's hash, Locate and operator[] from its ordered values: after
  // each step both must tell the same story.
  const char* const names[] = {"", "a", "A", "zo\xC3\xAB", "a\xF0\x9F\x98\x80", "b"};
  struct Step {
    bool add;
    const char* value;
  };
  // Removals hit the front, the end and an absent value. The first "a" leaves from the front and
  // returns behind "" and "A", so the order becomes "", "A", "a"; a hash that still held old
  // positions would disagree from there on.
  const Step steps[] = {{true, "a"},
                        {true, ""},
                        {true, "A"},
                        {false, "a"},
                        {true, "a"},
                        {false, ""},
                        {false, "missing"},
                        {true, "b"},
                        {false, "A"},
                        {false, "b"},
                        {true, "zo\xC3\xAB"},
                        {false, "a"},
                        {true, "a\xF0\x9F\x98\x80"}};
  KOVSetValKOVUnicodeString set;
  // A plain vector acts as the model: it keeps insertion order and its index plus one is the
  // position the set must report.
  std::vector<std::string> expected;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.add ? "add " : "remove ") + step.value);
    // Looked up before the set or the model changes, because it decides the expected return value;
    // push_back and erase invalidate it.
    const auto at = std::find(expected.begin(), expected.end(), step.value);
    if (step.add) {
      EXPECT_EQ(at == expected.end() ? 1 : 0, set.Add(step.value));
      if (at == expected.end()) expected.push_back(step.value);
    } else {
      EXPECT_EQ(at == expected.end() ? 0 : 1, set.Remove(step.value));
      if (at != expected.end()) expected.erase(at);
    }
    ASSERT_EQ(static_cast<int>(expected.size()), set.Size());
    // Names not held at this step are asked for too, so a stale hash entry shows up as well as a
    // lost one.
    for (const char* name : names) {
      const auto position = std::find(expected.begin(), expected.end(), name);
      const bool held = position != expected.end();
      EXPECT_EQ(held, set.Contains(name)) << name;
      EXPECT_EQ(held ? static_cast<int>(position - expected.begin()) + 1 : 0, set.Locate(name))
          << name;
    }
    for (int i = 1; i <= set.Size(); ++i) {
      EXPECT_EQ(expected[static_cast<size_t>(i - 1)], set[i].ConvertToChar());
    }
  }
}

// The same behaviour whatever the number of buckets, one bucket included (where every key
// collides) and nonsense sizes that mean one.
class KOVHashDicoTest : public ::testing::TestWithParam<int> {};

// Walks every value with two cursors from 0 and counts how often each is visited.
std::map<void*, int> Walk(const KOVHashDico& dico) {
  // Counting visits, rather than just noting them, makes a value returned twice differ from the
  // expected count of 1.
  std::map<void*, int> seen;
  int bucket = 0, index = 0;
  int steps = 0;
  while (void* value = dico.Next(bucket, index)) {
    ++seen[value];
    // The limit is far above the 200 entries these tests insert, so only a faulty walk reaches it.
    if (++steps > 10000) break;  // a walk that never ends fails below instead of hanging
  }
  EXPECT_EQ(nullptr, dico.Next(bucket, index)) << "an ended walk stays ended";
  return seen;
}

TEST_P(KOVHashDicoTest, InsertLocateRemoveAndWalk) {
  KOVHashDico dico(GetParam());
  EXPECT_TRUE(Walk(dico).empty());

  // The addresses of these elements are the stored values, so the vector gets its full size first
  // and must not grow afterwards.
  std::vector<int> values(200);
  std::map<void*, int> expected;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(1, dico.Insert(("key" + std::to_string(i)).c_str(), &values[i]));
    expected[&values[i]] = 1;
  }
  EXPECT_EQ(200, dico.Size());
  EXPECT_EQ(expected, Walk(dico));
  EXPECT_EQ(&values[17], dico.Locate("key17"));
  EXPECT_EQ(nullptr, dico.Locate("KEY17"));

  int other = 0;
  EXPECT_EQ(0, dico.Insert("key17", &other)) << "a present key is kept";
  EXPECT_EQ(&values[17], dico.Locate("key17"));
  // Walk stops at the first null that Next returns, so a stored null could not be told from the
  // end.
  EXPECT_EQ(0, dico.Insert("fresh", nullptr)) << "a null value would end walks early";
  EXPECT_EQ(nullptr, dico.Locate("fresh"));
  EXPECT_EQ(200, dico.Size());

  // Takes out the 100 even-numbered keys and checks that Remove hands back the pointer stored
  // under each, leaving the odd ones for the next walk.
  for (int i = 0; i < 200; i += 2) {
    ASSERT_EQ(&values[i], dico.Remove(("key" + std::to_string(i)).c_str()));
    expected.erase(&values[i]);
  }
  EXPECT_EQ(nullptr, dico.Remove("key0"));
  EXPECT_EQ(nullptr, dico.Locate("key0"));
  EXPECT_EQ(100, dico.Size());
  EXPECT_EQ(expected, Walk(dico));

  // A removed key can be inserted again with a different value, which brings the size from 100 to
  // 101.
  EXPECT_EQ(1, dico.Insert("key0", &other));
  EXPECT_EQ(&other, dico.Locate("key0"));
  EXPECT_EQ(101, dico.Size());
}

// With a single bucket all four keys collide, so only an exact key comparison can keep their
// values apart.
TEST_P(KOVHashDicoTest, KeysAreExactAndMayBeEmptyOrNonAscii) {
  KOVHashDico dico(GetParam());
  int a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(1, dico.Insert("", &a));
  EXPECT_EQ(1, dico.Insert("\xC3\xA9", &b));   // é
  EXPECT_EQ(1, dico.Insert("e\xCC\x81", &c));  // e + combining accent: a different key
  EXPECT_EQ(1, dico.Insert("\xF0\x9F\x98\x80", &d));
  EXPECT_EQ(&a, dico.Locate(""));
  EXPECT_EQ(&b, dico.Locate("\xC3\xA9"));
  EXPECT_EQ(&c, dico.Locate("e\xCC\x81"));
  EXPECT_EQ(&d, dico.Locate("\xF0\x9F\x98\x80"));
}

// Test names allow only letters, digits and underscores, so -3 is spelled "minus3".
INSTANTIATE_TEST_SUITE_P(BucketCounts, KOVHashDicoTest, ::testing::Values(1, 7, 256, 0, -3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param < 0 ? "minus" + std::to_string(-info.param)
                                                 : std::to_string(info.param);
                         });

TEST(KOVBinaryTest, CopiesItsBytes) {
  unsigned char source[] = {1, 2, 0, 255};
  KOVBinary binary(4, source);
  // Changing the source after construction shows whether the object kept the bytes or just the
  // pointer.
  source[0] = 9;
  ASSERT_EQ(4, binary.GetSize());
  EXPECT_EQ((std::vector<unsigned char>{1, 2, 0, 255}),
            std::vector<unsigned char>(binary.GetData(), binary.GetData() + 4));

  // A copy needs a buffer of its own; sharing one pointer would tie the two lifetimes together.
  KOVBinary copy = binary;
  EXPECT_NE(binary.GetData(), copy.GetData());
  EXPECT_EQ(4, copy.GetSize());

  struct Empty {
    const char* label;
    int count;
    const unsigned char* bytes;
  };
  // In each case one argument makes the content impossible or empty, and the result must be size 0
  // with a null pointer, even when the count says 4.
  for (const Empty& e : {Empty{"zero count", 0, source}, Empty{"negative count", -1, source},
                         Empty{"null bytes", 4, nullptr}}) {
    SCOPED_TRACE(e.label);
    KOVBinary empty(e.count, e.bytes);
    EXPECT_EQ(0, empty.GetSize());
    EXPECT_EQ(nullptr, empty.GetData());
  }
  EXPECT_EQ(nullptr, KOVBinary().GetData());
}

}  // namespace
