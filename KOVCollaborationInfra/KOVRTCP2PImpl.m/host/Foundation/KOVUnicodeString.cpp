/*
 * Stores text in reference-counted blocks that copies share. Allocate starts a block with one
 * reference, Share adds one, and Drop frees the block with the last; Take swaps the block a string
 * holds. Decoding builds a new block, while lower-casing edits in place only when the block has
 * one owner. The UTF-8 form is made on demand and cached in the block for its sharers.
 */
#include "KOVUnicodeString.h"

#include <new>

#include "KOVUtf8.h"

namespace {
bool IsUpper(char16_t c) {
  // In both ranges the lower-case letter lies 0x20 higher, which ToLower relies on; U+00D7 is the
  // multiplication sign and has no case.
  return (c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
}
}  // namespace

KOVUnicodeString::Rep* KOVUnicodeString::Allocate(int length) {
  // Header and text share one allocation: length 3 reserves four units after Rep, the last for the
  // terminator.
  void* memory = ::operator new(sizeof(Rep) + sizeof(char16_t) * (static_cast<size_t>(length) + 1));
  Rep* rep = new (memory) Rep;
  rep->refs.store(1, std::memory_order_relaxed);
  rep->length = length;
  rep->narrow.store(nullptr, std::memory_order_relaxed);
  rep->Units()[length] = 0;
  return rep;
}

void KOVUnicodeString::Drop(Rep* rep) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release ordering makes other threads' earlier use of the block complete before it is
  // freed.
  if (!rep || rep->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  delete[] rep->narrow.load(std::memory_order_acquire);
  rep->~Rep();
  ::operator delete(rep);
}

void KOVUnicodeString::Take(Rep* rep) {
  Drop(rep_);
  rep_ = rep;
}

KOVUnicodeString::KOVUnicodeString(const char* narrow) {
  if (narrow) BuildFromUTF8(narrow, static_cast<int>(std::char_traits<char>::length(narrow)));
}

KOVUnicodeString::KOVUnicodeString(const char16_t* units, int count) {
  if (!units || count <= 0) return;
  rep_ = Allocate(count);
  std::memcpy(rep_->Units(), units, sizeof(char16_t) * static_cast<size_t>(count));
}

KOVUnicodeString& KOVUnicodeString::operator=(const KOVUnicodeString& other) noexcept {
  Take(Share(other.rep_));  // shared before dropped: right for self-assignment too
  return *this;
}

KOVUnicodeString& KOVUnicodeString::operator=(KOVUnicodeString&& other) noexcept {
  // Without this test, moving a string onto itself would leave it empty.
  if (this != &other) {
    Take(other.rep_);
    other.rep_ = nullptr;
  }
  return *this;
}

HRESULT KOVUnicodeString::BuildFromUTF8(const char* bytes, int count) {
  // The old content goes first, so a refused call leaves the string empty; `bytes` must not point
  // into this string's own narrow form.
  Take(nullptr);
  if (count < 0 || (count > 0 && !bytes)) return E_INVALIDARG;
  if (count == 0) return S_OK;
  // A byte never gives more than one unit: decode into room for `count`, then give back what
  // multi-byte characters left unused.
  Rep* rep = Allocate(count);
  const int length =
      static_cast<int>(kovutf8::Decode(bytes, static_cast<size_t>(count), rep->Units()));
  // U+00E9 takes two bytes but one unit, so count 2 gives length 1; the new block records that
  // length and puts the terminator right after it.
  if (length < count) {
    Rep* exact = Allocate(length);
    std::memcpy(exact->Units(), rep->Units(), sizeof(char16_t) * static_cast<size_t>(length));
    Drop(rep);
    rep = exact;
  }
  rep_ = rep;
  return S_OK;
}

int KOVUnicodeString::ConvertToUTF8(char* out, int capacity) const {
  if (!out || capacity <= 0 || !rep_) return 0;
  return static_cast<int>(kovutf8::EncodeInto(rep_->Units(), static_cast<size_t>(rep_->length), out,
                                              static_cast<size_t>(capacity)));
}

const char* KOVUnicodeString::ConvertToChar() const {
  if (!rep_) return "";
  if (char* made = rep_->narrow.load(std::memory_order_acquire)) return made;
  const size_t units = static_cast<size_t>(rep_->length);
  const size_t bytes = kovutf8::EncodedLength(rep_->Units(), units);
  char* narrow = new char[bytes + 1];
  kovutf8::EncodeInto(rep_->Units(), units, narrow, bytes);
  narrow[bytes] = '\0';
  // Another copy sharing the block may have made it meanwhile: the first one made is kept.
  char* expected = nullptr;
  // On failure `expected` receives the pointer already stored, so all sharers get the same buffer
  // and the spare one is deleted.
  if (!rep_->narrow.compare_exchange_strong(expected, narrow, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
    delete[] narrow;
    return expected;
  }
  return narrow;
}

KOVUnicodeString& KOVUnicodeString::ToLower() {
  const int length = GetLengthInChar();
  const char16_t* units = GetUnicode();
  int first = 0;
  while (first < length && !IsUpper(units[first])) ++first;
  if (first == length) return *this;  // nothing to fold: unchanged, narrow form still valid
  // Other strings still read a shared block, so the text is copied before Take gives up the
  // reference that keeps `units` valid.
  if (rep_->refs.load(std::memory_order_acquire) != 1) {
    Rep* own = Allocate(length);
    std::memcpy(own->Units(), units, sizeof(char16_t) * static_cast<size_t>(length));
    Take(own);
  } else {
    // The cached narrow form still spells the old text; deleting it makes the next ConvertToChar
    // encode afresh.
    delete[] rep_->narrow.exchange(nullptr, std::memory_order_acq_rel);
  }
  char16_t* own = rep_->Units();
  for (int i = first; i < length; ++i) {
    if (IsUpper(own[i])) own[i] = static_cast<char16_t>(own[i] + 0x20);
  }
  return *this;
}

uint32_t KOVUnicodeString::Hash() const {
  uint32_t h = 2166136261u;
  const char16_t* units = GetUnicode();
  for (int i = 0; i < GetLengthInChar(); ++i) {
    // Each step mixes in a whole 16-bit unit, not a byte, and the product wraps at 32 bits. An
    // empty string returns the starting value.
    h ^= units[i];
    h *= 16777619u;
  }
  return h;
}
