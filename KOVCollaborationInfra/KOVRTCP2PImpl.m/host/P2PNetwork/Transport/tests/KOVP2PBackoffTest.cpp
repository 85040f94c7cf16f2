// The backoff schedule every retry of the networked core follows.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Transport/KOVP2PBackoff.h"

namespace {
using std::chrono::milliseconds;

TEST(KOVP2PBackoff, DoublesUpToTheMostAndStartsOverAfterASuccess) {
  KOVP2PBackoff<milliseconds> redial(milliseconds(250), milliseconds(1500));
  std::vector<long> waits;
  for (int i = 0; i < 6; ++i) waits.push_back(static_cast<long>(redial.Next().count()));
  // 250 doubles to 500 and 1000; the next doubling would give 2000, so it is held at 1500.
  EXPECT_EQ(waits, (std::vector<long>{250, 500, 1000, 1500, 1500, 1500}));
  // Two calls after the reset show that doubling resumes too, not just the first wait.
  redial.Reset();
  EXPECT_EQ(redial.Next(), milliseconds(250));
  EXPECT_EQ(redial.Next(), milliseconds(500));
}

TEST(KOVP2PBackoff, CountsIntervalsAsWellAndNeverGoesBelowTheFirst) {
  KOVP2PBackoff<unsigned> gaps(1, 16);
  std::vector<unsigned> seen;
  for (int i = 0; i < 7; ++i) seen.push_back(gaps.Next());
  // Doubling lands exactly on 16, so the limit first shows in the sixth value, which would
  // otherwise be 32.
  EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 4, 8, 16, 16, 16}));
  KOVP2PBackoff<unsigned> inverted(4, 2);  // a most below the first: the first, always
  EXPECT_EQ(inverted.Next(), 4u);
  EXPECT_EQ(inverted.Next(), 4u);
}

}  // namespace
