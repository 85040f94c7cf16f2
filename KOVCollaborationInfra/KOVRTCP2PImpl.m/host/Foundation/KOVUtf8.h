// UTF-8 <-> UTF-16 conversion used by the string class; not part of the public surface.
#pragma once
#include <cstddef>
#include <string>

namespace kovutf8 {
// Malformed or truncated sequences, overlong forms and surrogates decode as U+FFFD.
std::u16string Decode(const char* bytes, size_t count);
// Lone surrogates encode as U+FFFD.
std::string Encode(const std::u16string& units);
// Encodes whole characters into out while they fit; returns the bytes written.
size_t EncodeInto(const std::u16string& units, char* out, size_t capacity);
}  // namespace kovutf8
