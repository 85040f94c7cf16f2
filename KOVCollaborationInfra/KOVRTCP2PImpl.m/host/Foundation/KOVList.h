// A list with 1-based positions, the shape of every platform collection. Position 0 means
// "absent" in answers; positions outside 1..Size() are refused, never read.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

template <typename T>
class KOVList {
 public:
  int Size() const { return static_cast<int>(items_.size()); }
  void Append(const T& value) { items_.push_back(value); }
  void Append(T&& value) { items_.push_back(std::move(value)); }
  // Makes room for `count` elements in all, so that appending up to there allocates nothing.
  void Reserve(int count) {
    if (count > 0) items_.reserve(static_cast<std::size_t>(count));
  }
  // The element at 1-based `position`; the caller checks 1 <= position <= Size().
  const T& operator[](int position) const { return items_[static_cast<std::size_t>(position - 1)]; }
  T& operator[](int position) { return items_[static_cast<std::size_t>(position - 1)]; }
  // First position at or after `from` holding a value equal to `value`, else 0.
  int Locate(const T& value, int from = 1) const {
    for (int i = from < 1 ? 1 : from; i <= Size(); ++i) {
      if (items_[static_cast<std::size_t>(i - 1)] == value) return i;
    }
    return 0;
  }
  // Removes the element at `position`; later ones move up. Returns 1, or 0 when out of range.
  int RemovePosition(int position) {
    if (position < 1 || position > Size()) return 0;
    items_.erase(items_.begin() + (position - 1));
    return 1;
  }
  // Replaces the element at `position`. Returns 1, or 0 when out of range.
  int SetValue(int position, const T& value) {
    if (position < 1 || position > Size()) return 0;
    items_[static_cast<std::size_t>(position - 1)] = value;
    return 1;
  }
  void RemoveAll() { items_.clear(); }

 private:
  std::vector<T> items_;
};
