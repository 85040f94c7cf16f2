// Unicode text held as UTF-16 code units. The narrow form is UTF-8, so every character
// survives a trip through it; equality is exact, code unit by code unit.
//
// Representation: one pointer to a block holding a reference count, the length, the
// zero-terminated units and, once asked for, the narrow form. Copies share the block (a copy
// costs one atomic increment, no allocation); a change to a string whose block is shared first
// gives it a block of its own, so a copy never sees another string's changes. Distinct string
// objects may be used from distinct threads even when they share a block; one object is not
// to be changed while another thread uses it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "KOVFoundation_export.h"
#include "KOVResult.h"

class KOVFOUNDATION_EXPORT KOVUnicodeString {
 public:
  KOVUnicodeString() noexcept = default;
  // From a zero-terminated UTF-8 (narrow) text; null gives the empty string.
  KOVUnicodeString(const char* narrow);  // NOLINT: implicit like the platform's
  KOVUnicodeString(const char16_t* units, int count);
  ~KOVUnicodeString() { Drop(rep_); }
  KOVUnicodeString(const KOVUnicodeString& other) noexcept : rep_(Share(other.rep_)) {}
  // The moved-from string is left empty.
  KOVUnicodeString(KOVUnicodeString&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
  KOVUnicodeString& operator=(const KOVUnicodeString& other) noexcept;
  KOVUnicodeString& operator=(KOVUnicodeString&& other) noexcept;

  // Replaces the content with `count` bytes of UTF-8; malformed sequences become U+FFFD.
  // A negative count or null bytes with a positive count give E_INVALIDARG and leave it empty.
  HRESULT BuildFromUTF8(const char* bytes, int count);
  // Writes the UTF-8 form into `out` (no terminator), at most `capacity` bytes, whole
  // characters only; returns the bytes written. Four bytes per code unit always suffice.
  int ConvertToUTF8(char* out, int capacity) const;
  // Zero-terminated UTF-8 form, valid until this string changes or is destroyed.
  const char* ConvertToChar() const;
  // Number of UTF-16 code units.
  int GetLengthInChar() const { return rep_ ? rep_->length : 0; }
  bool IsEmpty() const { return GetLengthInChar() == 0; }
  // The zero-terminated units, valid until this string changes or is destroyed.
  const char16_t* GetUnicode() const { return rep_ ? rep_->Units() : u""; }
  // Lower-cases in place: ASCII A-Z and Latin-1 U+00C0..U+00DE (except U+00D7); others stay.
  KOVUnicodeString& ToLower();

  bool operator==(const KOVUnicodeString& other) const {
    const int length = GetLengthInChar();
    return length == other.GetLengthInChar() &&
           (rep_ == other.rep_ ||
            std::memcmp(GetUnicode(), other.GetUnicode(), sizeof(char16_t) * length) == 0);
  }
  bool operator!=(const KOVUnicodeString& other) const { return !(*this == other); }

  // 32-bit FNV-1a over the code units: equal strings hash alike.
  uint32_t Hash() const;

 private:
  // Allocated with room for length + 1 units after it; the empty string has no block.
  struct Rep {
    std::atomic<int> refs;
    int length;
    std::atomic<char*> narrow;  // the UTF-8 form, made on first request; owned
    char16_t* Units() { return reinterpret_cast<char16_t*>(this + 1); }
  };
  static Rep* Share(Rep* rep) {
    if (rep) rep->refs.fetch_add(1, std::memory_order_relaxed);
    return rep;
  }
  // Gives up one reference on `rep` (null allowed), freeing it with the last.
  static void Drop(Rep* rep);
  // A block for `length` units (at least 1), count 1, units not yet written but terminated.
  static Rep* Allocate(int length);
  void Take(Rep* rep);  // drops the current block and keeps `rep`

  Rep* rep_ = nullptr;  // null: the empty string
};

// For hash containers keyed by strings.
struct KOVUnicodeStringHash {
  size_t operator()(const KOVUnicodeString& s) const { return s.Hash(); }
};

// The thread-safe variant that user and group constructors and some event values take.
// It behaves as KOVUnicodeString; it is a type of its own so that values keep their kind.
class KOVFOUNDATION_EXPORT KOVSysTSUnicodeString : public KOVUnicodeString {
 public:
  KOVSysTSUnicodeString() = default;
  explicit KOVSysTSUnicodeString(const char* narrow) : KOVUnicodeString(narrow) {}
  KOVSysTSUnicodeString(const char16_t* units, int count) : KOVUnicodeString(units, count) {}
  explicit KOVSysTSUnicodeString(const KOVUnicodeString& s) : KOVUnicodeString(s) {}
};

// Narrow text, used for event names.
class KOVFOUNDATION_EXPORT KOVString {
 public:
  KOVString() = default;
  KOVString(const char* text) : text_(text ? text : "") {}  // NOLINT: implicit
  const char* CastToCharPtr() const { return text_.c_str(); }
  bool operator==(const KOVString& other) const { return text_ == other.text_; }

 private:
  std::string text_;
};
