#include "KOVRTCStreamer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

// ---- KOVThrStreamer ----------------------------------------------------------------------

KOVThrStreamer::KOVThrStreamer() = default;
KOVThrStreamer::~KOVThrStreamer() { Free(); }

void KOVThrStreamer::Free() {
  if (!borrowed_) std::free(data_);
  borrowed_ = false;
  into_ = nullptr;
  data_ = nullptr;
  size_ = capacity_ = readPos_ = 0;
}

void KOVThrStreamer::Grow(size_t capacity) {
  if (into_) {
    // Exactly the room asked for (a vector left to grow by itself would double it, and the
    // repository keeps it); throws std::bad_alloc, changing nothing, when it cannot.
    into_->reserve(capacity);
    into_->resize(capacity);
    data_ = into_->data();
  } else {
    void* grown = std::realloc(data_, capacity);
    if (!grown) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(grown);
  }
  capacity_ = capacity;
}

unsigned char* KOVThrStreamer::Extend(size_t count) {
  if (count > capacity_ - size_) {
    if (count > std::numeric_limits<size_t>::max() / 2 - size_) throw std::bad_alloc();
    size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity - size_ < count) capacity *= 2;
    Grow(capacity);
  }
  unsigned char* room = data_ + size_;
  size_ += count;
  return room;
}

void KOVThrStreamer::Reserve(size_t bytes) {
  if (!streaming_ || bytes <= capacity_) return;
  try {
    Grow(bytes);
  } catch (const std::bad_alloc&) {
    // A hint only: the buffer grows as it is written.
  }
}

HRESULT KOVThrStreamer::BeginStream() {
  if (streaming_ || unstreaming_) return E_FAIL;
  Free();
  streaming_ = true;
  return S_OK;
}

HRESULT KOVThrStreamer::BeginStream(std::vector<unsigned char>& into) {
  if (streaming_ || unstreaming_) return E_FAIL;
  Free();
  into_ = &into;
  borrowed_ = true;
  // Written through a pointer: the whole room counts as the vector's size until the end.
  into.resize(into.capacity());
  data_ = into.data();
  capacity_ = into.size();
  streaming_ = true;
  return S_OK;
}

unsigned char* KOVThrStreamer::EndStream(int* size) {
  if (size) *size = 0;
  if (!streaming_) return nullptr;
  streaming_ = false;
  if (into_) {
    into_->resize(size_);
    // The vector is kept with what was written: room doubled while growing from far less
    // is given back (once; a form rewritten at about its size keeps its room).
    if (into_->capacity() - size_ > size_ / 16 + 256) into_->shrink_to_fit();
    if (size && size_ <= static_cast<size_t>(std::numeric_limits<int>::max())) {
      *size = static_cast<int>(size_);
    }
    Free();
    return nullptr;
  }
  if (size_ == 0 || size_ > static_cast<size_t>(std::numeric_limits<int>::max())) {
    Free();
    return nullptr;
  }
  // Handed over as it is; the unused tail goes back to the heap when it can.
  unsigned char* written = data_;
  if (void* exact = std::realloc(written, size_)) written = static_cast<unsigned char*>(exact);
  if (size) *size = static_cast<int>(size_);
  data_ = nullptr;
  Free();
  return written;
}

HRESULT KOVThrStreamer::BeginUnstream(const unsigned char* buffer, int size) {
  return StartUnstream(buffer, size, true);
}

HRESULT KOVThrStreamer::BeginUnstreamInPlace(const unsigned char* buffer, int size) {
  return StartUnstream(buffer, size, false);
}

HRESULT KOVThrStreamer::StartUnstream(const unsigned char* buffer, int size, bool copy) {
  if (size < 0 || (size > 0 && !buffer)) return E_INVALIDARG;
  if (streaming_ || unstreaming_) return E_FAIL;
  Free();
  if (size > 0) {
    if (copy) {
      data_ = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
      if (!data_) return E_FAIL;
      std::memcpy(data_, buffer, static_cast<size_t>(size));
    } else {
      data_ = const_cast<unsigned char*>(buffer);  // only ever read
      borrowed_ = true;
    }
    size_ = capacity_ = static_cast<size_t>(size);
  }
  unstreaming_ = true;
  return S_OK;
}

HRESULT KOVThrStreamer::EndUnstream() {
  if (!unstreaming_) return E_FAIL;
  unstreaming_ = false;
  Free();
  return S_OK;
}

void KOVThrStreamer::Write(const void* bytes, size_t count) {
  if (!streaming_ || count == 0 || !bytes) return;
  std::memcpy(Extend(count), bytes, count);
}

bool KOVThrStreamer::Read(void* bytes, size_t count) {
  if (!unstreaming_ || count > Remaining()) return false;
  if (count > 0) {
    if (!bytes) return false;
    std::memcpy(bytes, data_ + readPos_, count);
    readPos_ += count;
  }
  return true;
}

size_t KOVThrStreamer::Remaining() const { return unstreaming_ ? size_ - readPos_ : 0; }

// ---- The group-list form -----------------------------------------------------------------

namespace {
constexpr char kMagic[4] = {'K', 'O', 'V', 'G'};
constexpr uint16_t kVersion = 1;
// Smallest encodings, used to bound counts by the bytes that remain before anything is
// allocated for them: a user is four empty strings; a group two empty strings, three flags
// and a user count.
constexpr size_t kMinUserBytes = 4 * 4;
constexpr size_t kMinGroupBytes = 4 + 4 + 3 + 4;

// Writes the form straight into the streamer's buffer; on a failure part-way the caller cuts
// the buffer back to where the list began, so that nothing is written.
class Writer {
 public:
  explicit Writer(KOVThrStreamer& streamer) : streamer_(streamer) {}
  void U8(uint8_t v) { *streamer_.Extend(1) = v; }
  void U16(uint16_t v) { Put(streamer_.Extend(2), v, 2); }
  void U32(uint32_t v) { Put(streamer_.Extend(4), v, 4); }
  // The exact UTF-8 bytes with their count. ConvertToUTF8 rather than the zero-terminated
  // narrow form, so that a U+0000 inside a name survives instead of cutting the name short.
  // Three bytes per unit always suffice (a pair of units takes four), so the form is encoded
  // in place and the unused room given back.
  // `copies` forms of the string one after the other (a user whose texts are all one text
  // takes four), the text encoded once. Returns where the first form begins, for Again.
  size_t String(const KOVUnicodeString& s, int copies = 1) {
    const int units = s.GetLengthInChar();
    if (units > (std::numeric_limits<int>::max() - 4) / 3) throw std::bad_alloc();
    const size_t room = 4 + 3 * static_cast<size_t>(units);
    const size_t start = streamer_.Written();
    unsigned char* at = streamer_.Extend(room * static_cast<size_t>(copies));
    const int length =
        units > 0 ? s.ConvertToUTF8(reinterpret_cast<char*>(at + 4), static_cast<int>(room - 4))
                  : 0;
    Put(at, static_cast<uint32_t>(length), 4);
    const size_t size = 4 + static_cast<size_t>(length);
    for (int i = 1; i < copies; ++i) std::memcpy(at + size * static_cast<size_t>(i), at, size);
    streamer_.Truncate(start + size * static_cast<size_t>(copies));
    return start;
  }
  // The form of a string written before at `start`, once more: an equal text is copied, not
  // encoded again.
  void Again(size_t start) {
    const size_t before = streamer_.Written();
    uint32_t length = 0;
    {
      const unsigned char* form = streamer_.Extend(0) - before + start;
      for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(form[i]) << (8 * i);
    }
    const size_t size = 4 + size_t{length};
    unsigned char* room = streamer_.Extend(size);
    std::memcpy(room, room - before + start, size);  // the buffer may have moved
  }

 private:
  static void Put(unsigned char* at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  KOVThrStreamer& streamer_;
};

// Bytes inside the form being read.
struct Span {
  const unsigned char* data;
  uint32_t length;
  // Compared in place: the texts are short, a call to memcmp for each costs more than the
  // compare (three for every user read).
  bool operator==(const Span& o) const {
    if (length != o.length) return false;
    uint32_t i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t a, b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, o.data + i, 8);
      if (a != b) return false;
    }
    for (; i < length; ++i) {
      if (data[i] != o.data[i]) return false;
    }
    return true;
  }
};

// Reads the form from a byte span; every read is checked against what remains.
class Reader {
 public:
  Reader(const unsigned char* data, size_t size) : data_(data), left_(size) {}
  size_t Left() const { return left_; }
  bool Raw(void* out, size_t n) {
    if (n > left_) return false;
    if (n > 0) std::memcpy(out, data_, n);
    data_ += n;
    left_ -= n;
    return true;
  }
  bool U8(uint8_t& v) { return Raw(&v, 1); }
  bool U16(uint16_t& v) {
    unsigned char b[2];
    if (!Raw(b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(uint32_t& v) {
    unsigned char b[4];
    if (!Raw(b, 4)) return false;
    v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
        (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
  }
  // A flag byte: 0 or 1, anything else is damage.
  bool Flag(unsigned char& v) {
    uint8_t b = 0;
    if (!U8(b) || b > 1) return false;
    v = b;
    return true;
  }
  // A string's bytes, their length checked against what remains.
  bool Bytes(Span& bytes) {
    uint32_t length = 0;
    if (!U32(length) || length > left_) return false;
    bytes = Span{data_, length};
    data_ += length;
    left_ -= length;
    return true;
  }
  // A string, built once its length is checked; its bytes in `read` when asked.
  bool String(KOVUnicodeString& s, Span* read = nullptr) {
    Span bytes{};
    if (!Bytes(bytes)) return false;
    if (read) *read = bytes;
    return Build(s, bytes);
  }
  static bool Build(KOVUnicodeString& s, const Span& bytes) {
    return s.BuildFromUTF8(reinterpret_cast<const char*>(bytes.data),
                           static_cast<int>(bytes.length)) >= 0;
  }
  // A count of items of at least `minBytes` each, bounded by what remains.
  bool Count(uint32_t& n, size_t minBytes) { return U32(n) && n <= left_ / minBytes; }

 private:
  const unsigned char* data_;
  size_t left_;
};

// The list's header: magic, version and a group count bounded by the bytes left.
bool ReadHeader(Reader& in, uint32_t& groupCount) {
  char magic[4];
  uint16_t version = 0;
  if (!in.Raw(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return false;
  if (!in.U16(version) || version != kVersion) return false;
  return in.Count(groupCount, kMinGroupBytes);
}

// User references held for one scope: released on every way out, exceptions included.
struct HeldUsers {
  KOVListPtrKOVIRTCUser list;
  HeldUsers() = default;
  HeldUsers(const HeldUsers&) = delete;
  HeldUsers& operator=(const HeldUsers&) = delete;
  ~HeldUsers() { KOVRTCUtilities::Release(list); }
};

}  // namespace

// Users and groups of exactly this library's classes are read and restored in place: their
// texts neither copied nor counted, their references handed over instead of added and given
// back. Objects of any other class, subclasses included (they may answer differently), go
// through their interface.
struct KOVRTCStreamerAccess {
  // A user's texts are most often one text: written once, copied for the others.
  static void WriteTexts(const KOVUnicodeString& id, const KOVUnicodeString& userId,
                         const KOVUnicodeString& name, const KOVUnicodeString& displayName,
                         Writer& out) {
    if (userId == id && name == id && displayName == id) {
      out.String(id, 4);
      return;
    }
    const size_t idAt = out.String(id);
    for (const KOVUnicodeString* text : {&userId, &name, &displayName}) {
      if (*text == id) {
        out.Again(idAt);
      } else {
        out.String(*text);
      }
    }
  }

  static void WriteUser(const KOVIRTCUser* user, Writer& out) {
    if (const KOVRTCUserImpl* own = KOVRTCUserImpl::Of(user)) {
      // A text the user keeps as its identifier is the identifier itself: equal at once.
      WriteTexts(own->id_, own->Text(KOVRTCUserImpl::kUserId, own->userId_),
                 own->Text(KOVRTCUserImpl::kName, own->name_),
                 own->Text(KOVRTCUserImpl::kDisplayName, own->displayName_), out);
      return;
    }
    WriteTexts(user->GetId(), user->GetUserId(), user->GetName(), user->GetDisplayName(), out);
  }

  // Writes one group with its non-null members; on a GetUsers failure writes nothing.
  static HRESULT WriteGroup(const KOVIRTCGroup* group, Writer& out) {
    HeldUsers held;  // members of a group of another class, with references of our own
    const KOVListPtrKOVIRTCUser* members = &held.list;
    if (const KOVRTCGroupImpl* own = KOVRTCGroupImpl::Of(group)) {
      members = &own->users_;
    } else {
      const HRESULT hr = group->GetUsers(held.list);
      if (hr < 0) return hr;
    }
    uint32_t present = 0;
    for (int m = 1; m <= members->Size(); ++m) present += (*members)[m] ? 1 : 0;
    out.String(group->GetId());
    out.String(group->GetName());
    out.U8(group->IsPublic() ? 1 : 0);
    out.U8(group->IsExpanded() ? 1 : 0);
    out.U8(group->IsReadOnly() ? 1 : 0);
    out.U32(present);
    for (int m = 1; m <= members->Size(); ++m) {
      if ((*members)[m]) WriteUser((*members)[m], out);
    }
    return S_OK;
  }

  // Reads one group and makes it as it reads, with its own new users, into `made` (which
  // holds its reference from the start, so that the caller can release everything made when
  // the form turns out damaged further on). False on damage; throws std::bad_alloc only.
  // Counts are bounded by the bytes left before anything is allocated for them.
  static bool ReadGroup(Reader& in, std::vector<KOVIRTCGroup*>& made) {
    const KOVSysTSUnicodeString none;
    auto* group = new KOVRTCGroupImpl(none, none, KOVListPtrKOVIRTCUser(), 0, 0);
    made.push_back(group);  // room reserved by the caller: cannot throw
    uint32_t userCount = 0;
    if (!in.String(group->id_) || !in.String(group->name_) || !in.Flag(group->public_) ||
        !in.Flag(group->expanded_) || !in.Flag(group->readOnly_) ||
        !in.Count(userCount, kMinUserBytes)) {
      return false;
    }
    KOVListPtrKOVIRTCUser& users = group->users_;
    users.Reserve(static_cast<int>(userCount));
    // The users made here are counted as live at once, on every way out, before any of
    // them can be released.
    struct Counted {
      int made = 0;
      ~Counted() { KOVRTCUserImpl::CountLive(made); }
    } counted;
    for (uint32_t u = 0; u < userCount; ++u) {
      auto* user = new KOVRTCUserImpl(KOVRTCUserImpl::Uncounted{});
      ++counted.made;
      users.Append(user);  // room reserved: cannot throw; the group releases it
      // A user's texts are most often one text: read once, the others kept as a bit.
      Span id{};
      if (!in.String(user->id_, &id) ||
          !ReadText(in, *user, KOVRTCUserImpl::kUserId, user->userId_, id) ||
          !ReadText(in, *user, KOVRTCUserImpl::kName, user->name_, id) ||
          !ReadText(in, *user, KOVRTCUserImpl::kDisplayName, user->displayName_, id)) {
        return false;
      }
    }
    group->Restamp();
    return true;
  }

  // One of a user's other texts: the identifier's bit when its bytes are the identifier's,
  // else a text of its own.
  static bool ReadText(Reader& in, KOVRTCUserImpl& user, KOVRTCUserImpl::Texts which,
                       KOVUnicodeString& own, const Span& id) {
    Span bytes{};
    if (!in.Bytes(bytes)) return false;
    if (bytes == id) {
      user.sameAsId_ |= which;
      return true;
    }
    return Reader::Build(own, bytes);
  }
};

namespace {
using Access = KOVRTCStreamerAccess;
}  // namespace

HRESULT KOVRTCStreamer::StreamListOfGroups(const KOVListPtrKOVIRTCGroup& groups,
                                           KOVThrStreamer& streamer) {
  if (!streamer.streaming_) return E_FAIL;
  const size_t start = streamer.Written();
  try {
    uint32_t present = 0;
    for (int i = 1; i <= groups.Size(); ++i) present += groups[i] ? 1 : 0;
    Writer out(streamer);
    for (char c : kMagic) out.U8(static_cast<uint8_t>(c));
    out.U16(kVersion);
    out.U32(present);
    for (int i = 1; i <= groups.Size(); ++i) {
      if (!groups[i]) continue;
      const HRESULT hr = Access::WriteGroup(groups[i], out);
      if (hr < 0) {
        streamer.Truncate(start);
        return hr;
      }
    }
  } catch (const std::bad_alloc&) {
    streamer.Truncate(start);
    return E_FAIL;
  }
  return S_OK;
}

HRESULT KOVRTCStreamer::UnstreamListOfGroups(KOVListPtrKOVIRTCGroup& groups,
                                             KOVThrStreamer& streamer) {
  if (!streamer.unstreaming_) return E_FAIL;
  const size_t left = streamer.Remaining();
  Reader in(streamer.data_ + streamer.readPos_, left);
  const int sizeBefore = groups.Size();
  std::vector<KOVIRTCGroup*> made;
  auto releaseMade = [&] {
    for (KOVIRTCGroup* g : made) g->Release();
  };
  try {
    uint32_t groupCount = 0;
    if (!ReadHeader(in, groupCount)) return E_FAIL;
    made.reserve(groupCount);  // bounded by the bytes left
    for (uint32_t g = 0; g < groupCount; ++g) {
      if (!Access::ReadGroup(in, made)) {
        releaseMade();
        return E_FAIL;
      }
    }
    if (in.Left() != 0) {  // trailing bytes are damage too
      releaseMade();
      return E_FAIL;
    }
    for (KOVIRTCGroup* g : made) groups.Append(g);
  } catch (const std::bad_alloc&) {
    while (groups.Size() > sizeBefore) groups.RemovePosition(groups.Size());
    releaseMade();
    return E_FAIL;
  }
  streamer.readPos_ += left;
  return S_OK;
}
