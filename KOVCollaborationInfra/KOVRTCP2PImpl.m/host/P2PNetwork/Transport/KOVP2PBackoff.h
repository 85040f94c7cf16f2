// The one backoff schedule of the networked core: a wait that starts at `first`, doubles
// after each use up to `most`, and starts again at `first` after a success. Redials of given
// addresses, the listener's pauses after failed accepts, and the discovery sources' re-offers
// all wait this way. `Delay` is a duration, or a count of intervals.
//
// A plain value: not thread-safe; each user keeps one per thing it retries.
#pragma once
#include <algorithm>

template <typename Delay>
class KOVP2PBackoff {
 public:
  KOVP2PBackoff(Delay first, Delay most)
      : first_(first), most_(std::max(first, most)), next_(first) {}

  // The wait to use now; the one after it is twice as long (at most `most`).
  Delay Next() {
    const Delay now = next_;
    next_ = std::min(next_ * 2, most_);
    return now;
  }
  // After a success: the next wait is `first` again.
  void Reset() { next_ = first_; }

 private:
  Delay first_;
  Delay most_;
  Delay next_;
};
