// The byte form of a list of groups, as the buddy list is stored.
//
// Layout (all integers little-endian): magic "KOVG", format version (u16), group count (u32);
// per group: identifier, name (u32 byte length + UTF-8 bytes each), flags public, expanded,
// read-only (one byte each, 0 or 1), user count (u32); per user: identifier, user identifier,
// name, display name (u32 byte length + UTF-8 each). Unstreaming is all or nothing.
#pragma once
#include <cstddef>
#include <vector>

#include "KOVCollections.h"
#include "KOVRTCInterfaces_export.h"
#include "KOVResult.h"

// A byte buffer to stream into or out of.
class KOVRTCINTERFACES_EXPORT KOVThrStreamer {
 public:
  KOVThrStreamer();
  ~KOVThrStreamer();
  KOVThrStreamer(const KOVThrStreamer&) = delete;
  KOVThrStreamer& operator=(const KOVThrStreamer&) = delete;

  // Starts writing into a fresh buffer. S_OK, or E_FAIL while a stream or unstream is open.
  HRESULT BeginStream();
  // Starts writing into `into` instead, emptied first but with the room it had, so that a
  // form rewritten at about its size (the buddy list, in the room the repository keeps for
  // it) is written with no allocation. `into` must outlive the stream; EndStream leaves
  // what was written in it (and returns null). S_OK, or E_FAIL, `into` untouched, while a
  // stream or unstream is open.
  HRESULT BeginStream(std::vector<unsigned char>& into);
  // While a stream is open, makes room for `bytes` in all, so that writing up to there never
  // moves the buffer: for a writer that knows about how much it will write (the size of the
  // last save, say). A hint only: ignored with no stream open, when there is room already or
  // when memory is short (the buffer then grows as it is written).
  void Reserve(size_t bytes);
  // Ends writing: hands over the C-heap buffer of what was written (the caller free()s it) and
  // stores its size in *size; null and size 0 when nothing was streamed or no stream was open.
  // A stream into a caller's vector leaves the bytes there, the vector cut to their size, and
  // returns null with their size in *size. The streamer keeps nothing afterwards.
  unsigned char* EndStream(int* size);
  // Starts reading `size` bytes from `buffer`, which it copies: the caller keeps (and frees)
  // its own buffer. E_INVALIDARG for a negative size or null buffer with size > 0, E_FAIL
  // while a stream or unstream is open; the streamer is then unchanged.
  HRESULT BeginUnstream(const unsigned char* buffer, int size);
  // As BeginUnstream, but reads `buffer` where it is, without a copy: the caller keeps it,
  // unchanged, until EndUnstream (or the streamer's end), and frees it afterwards.
  HRESULT BeginUnstreamInPlace(const unsigned char* buffer, int size);
  // Ends reading and drops the copy. S_OK, or E_FAIL when no unstream was open.
  HRESULT EndUnstream();

  // Piecewise access: Write and Read copy bytes in and out (only tests call them now); the
  // RTC streamer asks Remaining and writes in place through Written, Extend and Truncate.
  // Appends `count` bytes while a stream is open; ignored otherwise. Throws std::bad_alloc
  // when the buffer cannot grow, having appended nothing.
  void Write(const void* bytes, size_t count);
  // Reads exactly `count` bytes while an unstream is open; false, reading nothing, when fewer
  // remain or none is open.
  bool Read(void* bytes, size_t count);
  // Bytes left to read; 0 when no unstream is open.
  size_t Remaining() const;
  // For writing in place while a stream is open (the caller checks that one is): the bytes
  // written so far; room for `count` more at their end, counted as written, valid until the
  // next call (throws std::bad_alloc, changing nothing, when the buffer cannot grow); and
  // forgetting what was written past `size` bytes.
  size_t Written() const { return size_; }
  unsigned char* Extend(size_t count);
  void Truncate(size_t size) { size_ = size < size_ ? size : size_; }

 private:
  // The RTC streamer checks the state and parses the unread bytes in place.
  friend class KOVRTCStreamer;
  void Free();
  // BeginUnstream (`copy`) and BeginUnstreamInPlace.
  HRESULT StartUnstream(const unsigned char* buffer, int size, bool copy);

  // Makes room for `capacity` bytes in all, keeping what was written (throws std::bad_alloc,
  // changing nothing, when it cannot).
  void Grow(size_t capacity);

  // From the C heap: while streaming, what was written (EndStream hands it over without a
  // copy); while unstreaming, the copy of the caller's bytes. Or the caller's memory
  // (borrowed_, never freed here): the bytes unstreamed in place, or into_'s.
  unsigned char* data_ = nullptr;
  bool borrowed_ = false;
  std::vector<unsigned char>* into_ = nullptr;  // the caller's vector streamed into
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t readPos_ = 0;
  bool streaming_ = false;
  bool unstreaming_ = false;
};

class KOVRTCINTERFACES_EXPORT KOVRTCStreamer {
 public:
  // Appends the byte form of every non-null group of `groups`, with its non-null users, to
  // `streamer` (which must have a stream open) and returns S_OK. The groups are only read. On
  // failure (E_FAIL: no stream open or out of memory; or the error of a group's GetUsers)
  // nothing is written.
  static HRESULT StreamListOfGroups(const KOVListPtrKOVIRTCGroup& groups, KOVThrStreamer& streamer);
  // Reads the whole unread rest of `streamer` as one list and appends its groups to `groups`,
  // each new group with one reference that `groups` now holds (the caller releases it). Each
  // group holds its own new users (status KovRTCUserStatus_Absent, empty description). On a
  // damaged, truncated or over-long form, or with no unstream open, nothing is appended,
  // nothing is read and E_FAIL is returned.
  static HRESULT UnstreamListOfGroups(KOVListPtrKOVIRTCGroup& groups, KOVThrStreamer& streamer);
};
