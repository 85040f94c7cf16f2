#include "KOVUnicodeString.h"

#include "KOVUtf8.h"

KOVUnicodeString::KOVUnicodeString(const char* narrow) {
  if (narrow) BuildFromUTF8(narrow, static_cast<int>(std::char_traits<char>::length(narrow)));
}

KOVUnicodeString::KOVUnicodeString(const char16_t* units, int count) {
  if (units && count > 0) units_.assign(units, static_cast<size_t>(count));
}

KOVUnicodeString& KOVUnicodeString::operator=(const KOVUnicodeString& other) {
  if (this != &other) {
    units_ = other.units_;
    Changed();
  }
  return *this;
}

HRESULT KOVUnicodeString::BuildFromUTF8(const char* bytes, int count) {
  units_.clear();
  Changed();
  if (count < 0 || (count > 0 && !bytes)) return E_INVALIDARG;
  units_ = kovutf8::Decode(bytes, static_cast<size_t>(count));
  return S_OK;
}

int KOVUnicodeString::ConvertToUTF8(char* out, int capacity) const {
  if (!out || capacity <= 0) return 0;
  return static_cast<int>(kovutf8::EncodeInto(units_, out, static_cast<size_t>(capacity)));
}

const char* KOVUnicodeString::ConvertToChar() const {
  if (!narrowValid_) {
    narrow_ = kovutf8::Encode(units_);
    narrowValid_ = true;
  }
  return narrow_.c_str();
}

KOVUnicodeString& KOVUnicodeString::ToLower() {
  for (char16_t& c : units_) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
  }
  Changed();
  return *this;
}
