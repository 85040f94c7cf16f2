// The open-session list with its index: every answer the plain list gives stays the same,
// whatever mix of appends, removals and duplicates came before.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "KOVRTCP2PSessionList.h"

namespace {

// Names that differ only in ways a careless key would lose: case, a trailing unit, an
// embedded U+0000, a lone surrogate.
std::vector<KOVUnicodeString> Names() {
  const char16_t zero[] = {u'b', 0, u'x'};
  const char16_t zeroShort[] = {u'b', 0};
  const char16_t surrogate[] = {u'c', 0xD800};
  const char16_t otherSurrogate[] = {u'c', 0xDC00};
  return {KOVUnicodeString("bob"),         KOVUnicodeString("Bob"),
          KOVUnicodeString("bo"),          KOVUnicodeString(""),
          KOVUnicodeString(zero, 3),       KOVUnicodeString(zeroShort, 2),
          KOVUnicodeString(surrogate, 2),  KOVUnicodeString(otherSurrogate, 2),
          KOVUnicodeString("\xc3\xa9lise")};
}

void ExpectSameAnswers(const KOVRTCP2PSessionList& list, const KOVListValKOVUnicodeString& model,
                       const std::vector<KOVUnicodeString>& names) {
  ASSERT_EQ(list.Size(), model.Size());
  for (int i = 1; i <= model.Size(); ++i) ASSERT_TRUE(list[i] == model[i]) << "position " << i;
  for (size_t n = 0; n < names.size(); ++n) {
    for (int from : {0, 1, 2, model.Size() / 2, model.Size(), model.Size() + 1}) {
      ASSERT_EQ(list.Locate(names[n], from), model.Locate(names[n], from))
          << "name " << n << " from " << from;
    }
    ASSERT_EQ(list.Contains(names[n]), model.Locate(names[n]) != 0) << "name " << n;
  }
}

TEST(SessionListTest, AnswersAsThePlainListThroughAnyMixOfChanges) {
  const std::vector<KOVUnicodeString> names = Names();
  KOVRTCP2PSessionList list;
  KOVListValKOVUnicodeString model;
  std::mt19937 random(20250101);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(names.size()) - 1);
  std::uniform_int_distribution<int> what(0, 9);
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int choice = what(random);
    if (choice < 6) {
      const KOVUnicodeString& name = names[static_cast<size_t>(pick(random))];
      list.Append(name);
      model.Append(name);
    } else if (choice < 9) {
      // Positions just outside the list too: both refuse them.
      std::uniform_int_distribution<int> at(0, model.Size() + 1);
      const int position = at(random);
      ASSERT_EQ(list.RemovePosition(position), model.RemovePosition(position));
    } else if (step % 7 == 0) {
      list.RemoveAll();
      model.RemoveAll();
    }
    ExpectSameAnswers(list, model, names);
  }
}

}  // namespace
