// The platform's collections, all 1-based (see KOVList).
#pragma once
#include <unordered_set>
#include <vector>

#include "KOVFoundation_export.h"
#include "KOVList.h"
#include "KOVUnicodeString.h"

class KOVIRTCUser;
class KOVIRTCGroup;

// List of strings, compared exactly.
typedef KOVList<KOVUnicodeString> KOVListValKOVUnicodeString;
// List of 32-bit integers.
typedef KOVList<int> KOVRawCollint;
// Lists of object pointers. They hold plain pointers: who stored a reference releases it
// (KOVRTCUtilities::Release for user lists).
typedef KOVList<KOVIRTCUser*> KOVListPtrKOVIRTCUser;
typedef KOVList<KOVIRTCGroup*> KOVListPtrKOVIRTCGroup;

// Set of strings: each value once, in insertion order. Beside the ordered values, a hash of
// them, so that whether a value is held is answered in constant time however large the set.
class KOVFOUNDATION_EXPORT KOVSetValKOVUnicodeString {
 public:
  int Size() const { return list_.Size(); }
  // Adds `value` unless present. Returns 1 when added, 0 when it was already there.
  int Add(const KOVUnicodeString& value);
  // Position of `value`, or 0 when absent: constant time when absent, a walk otherwise.
  int Locate(const KOVUnicodeString& value) const {
    return Contains(value) ? list_.Locate(value) : 0;
  }
  // True when the set holds `value`; constant time.
  bool Contains(const KOVUnicodeString& value) const { return held_.count(value) != 0; }
  // Removes `value`. Returns 1 when it was there, 0 otherwise.
  int Remove(const KOVUnicodeString& value);
  const KOVUnicodeString& operator[](int position) const { return list_[position]; }

 private:
  KOVListValKOVUnicodeString list_;
  std::unordered_set<KOVUnicodeString, KOVUnicodeStringHash> held_;  // the values of list_
};

// String-keyed dictionary of non-null pointers. The dictionary owns no value.
class KOVFOUNDATION_EXPORT KOVHashDico {
 public:
  // `size` is the number of buckets (at least 1).
  explicit KOVHashDico(int size);
  // Inserts `value` under `key`. Returns 1, or 0 when the key is present or `value` is null
  // (a null value would end the value walk early).
  int Insert(const KOVUnicodeString& key, void* value);
  // The value under `key`, or null.
  void* Locate(const KOVUnicodeString& key) const;
  // Removes `key`; returns its value, or null when it was absent.
  void* Remove(const KOVUnicodeString& key);
  int Size() const { return count_; }
  // Value walk: start with both cursors at 0 and call until it returns null. The order is
  // the dictionary's own. Changing the dictionary during a walk restarts nothing: the walk
  // then may skip or repeat values.
  void* Next(int& bucket, int& index) const;

 private:
  struct Entry {
    KOVUnicodeString key;
    void* value;
  };
  size_t BucketOf(const KOVUnicodeString& key) const;
  std::vector<std::vector<Entry>> buckets_;
  int count_ = 0;
};

// A byte count and a copy of the bytes.
class KOVFOUNDATION_EXPORT KOVBinary {
 public:
  KOVBinary() = default;
  // Copies `count` bytes; a negative count or null bytes give an empty value.
  KOVBinary(int count, const unsigned char* bytes);
  int GetSize() const { return static_cast<int>(bytes_.size()); }
  // Null when empty.
  const unsigned char* GetData() const { return bytes_.empty() ? nullptr : bytes_.data(); }

 private:
  std::vector<unsigned char> bytes_;
};
