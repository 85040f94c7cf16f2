// Unicode text held as UTF-16 code units. The narrow form is UTF-8, so every character
// survives a trip through it; equality is exact, code unit by code unit.
#pragma once
#include <string>

#include "KOVFoundation_export.h"
#include "KOVResult.h"

class KOVFOUNDATION_EXPORT KOVUnicodeString {
 public:
  KOVUnicodeString() = default;
  // From a zero-terminated UTF-8 (narrow) text; null gives the empty string.
  KOVUnicodeString(const char* narrow);  // NOLINT: implicit like the platform's
  KOVUnicodeString(const char16_t* units, int count);
  virtual ~KOVUnicodeString() = default;
  KOVUnicodeString(const KOVUnicodeString& other) : units_(other.units_) {}
  KOVUnicodeString& operator=(const KOVUnicodeString& other);

  // Replaces the content with `count` bytes of UTF-8; malformed sequences become U+FFFD.
  // A negative count or null bytes with a positive count give E_INVALIDARG and leave it empty.
  HRESULT BuildFromUTF8(const char* bytes, int count);
  // Writes the UTF-8 form into `out` (no terminator), at most `capacity` bytes, whole
  // characters only; returns the bytes written. Four bytes per code unit always suffice.
  int ConvertToUTF8(char* out, int capacity) const;
  // Zero-terminated UTF-8 form, valid until this string changes or is destroyed.
  const char* ConvertToChar() const;
  // Number of UTF-16 code units.
  int GetLengthInChar() const { return static_cast<int>(units_.size()); }
  bool IsEmpty() const { return units_.empty(); }
  const char16_t* GetUnicode() const { return units_.c_str(); }
  // Lower-cases in place: ASCII A-Z and Latin-1 U+00C0..U+00DE (except U+00D7); others stay.
  KOVUnicodeString& ToLower();

  bool operator==(const KOVUnicodeString& other) const { return units_ == other.units_; }
  bool operator!=(const KOVUnicodeString& other) const { return units_ != other.units_; }

 private:
  void Changed() { narrowValid_ = false; }
  std::u16string units_;
  mutable std::string narrow_;
  mutable bool narrowValid_ = false;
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
