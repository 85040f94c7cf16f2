// UTF-8 <-> UTF-16 conversion used by the string class; not part of the public surface.
// Runs of ASCII go through eight bytes (or four units) at a time; everything else one
// character at a time, with the same results.
#pragma once
#include <cstddef>

namespace kovutf8 {
// Decodes `count` bytes into `out`, which has room for `count` units (a byte never gives more
// than one unit); returns the units written. Malformed or truncated sequences, overlong forms
// and encoded surrogates decode as U+FFFD.
size_t Decode(const char* bytes, size_t count, char16_t* out);
// Bytes of the UTF-8 form of `length` units; lone surrogates count as U+FFFD (three bytes).
size_t EncodedLength(const char16_t* units, size_t length);
// Encodes whole characters into `out` while they fit in `capacity`; returns the bytes
// written. Lone surrogates encode as U+FFFD.
size_t EncodeInto(const char16_t* units, size_t length, char* out, size_t capacity);
}  // namespace kovutf8
