#include "KOVRTCStreamer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "KOVIRTCGroup.h"
#include "KOVIRTCUser.h"
#include "KOVRTCGroupImpl.h"
#include "KOVRTCUserImpl.h"
#include "KOVRTCUtilities.h"

// ---- KOVThrStreamer ----------------------------------------------------------------------

KOVThrStreamer::KOVThrStreamer() = default;
KOVThrStreamer::~KOVThrStreamer() = default;

HRESULT KOVThrStreamer::BeginStream() {
  if (streaming_ || unstreaming_) return E_FAIL;
  buffer_.clear();
  readPos_ = 0;
  streaming_ = true;
  return S_OK;
}

unsigned char* KOVThrStreamer::EndStream(int* size) {
  if (size) *size = 0;
  if (!streaming_) return nullptr;
  streaming_ = false;
  std::string written;
  written.swap(buffer_);
  if (written.empty() || written.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return nullptr;
  }
  auto* copy = static_cast<unsigned char*>(std::malloc(written.size()));
  if (!copy) return nullptr;
  std::memcpy(copy, written.data(), written.size());
  if (size) *size = static_cast<int>(written.size());
  return copy;
}

HRESULT KOVThrStreamer::BeginUnstream(const unsigned char* buffer, int size) {
  if (size < 0 || (size > 0 && !buffer)) return E_INVALIDARG;
  if (streaming_ || unstreaming_) return E_FAIL;
  buffer_.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  readPos_ = 0;
  unstreaming_ = true;
  return S_OK;
}

HRESULT KOVThrStreamer::EndUnstream() {
  if (!unstreaming_) return E_FAIL;
  unstreaming_ = false;
  buffer_.clear();
  readPos_ = 0;
  return S_OK;
}

void KOVThrStreamer::Write(const void* bytes, size_t count) {
  if (!streaming_ || count == 0 || !bytes) return;
  buffer_.append(static_cast<const char*>(bytes), count);
}

bool KOVThrStreamer::Read(void* bytes, size_t count) {
  if (!unstreaming_ || count > Remaining()) return false;
  if (count > 0) {
    if (!bytes) return false;
    std::memcpy(bytes, buffer_.data() + readPos_, count);
    readPos_ += count;
  }
  return true;
}

size_t KOVThrStreamer::Remaining() const { return unstreaming_ ? buffer_.size() - readPos_ : 0; }

// ---- The group-list form -----------------------------------------------------------------

namespace {
constexpr char kMagic[4] = {'K', 'O', 'V', 'G'};
constexpr uint16_t kVersion = 1;
// Smallest encodings, used to bound counts by the bytes that remain before anything is
// allocated for them: a user is four empty strings; a group two empty strings, three flags
// and a user count.
constexpr size_t kMinUserBytes = 4 * 4;
constexpr size_t kMinGroupBytes = 4 + 4 + 3 + 4;

// Builds the form in memory, so that a failure part-way writes nothing to the streamer.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  // The exact UTF-8 bytes with their count. ConvertToUTF8 rather than the zero-terminated
  // narrow form, so that a U+0000 inside a name survives instead of cutting the name short.
  void String(const KOVUnicodeString& s) {
    const int units = s.GetLengthInChar();
    std::vector<char> utf8(static_cast<size_t>(units) * 4);  // 4 bytes per unit suffice
    const int length = units > 0 ? s.ConvertToUTF8(utf8.data(), static_cast<int>(utf8.size())) : 0;
    U32(static_cast<uint32_t>(length));
    if (length > 0) out_.append(utf8.data(), static_cast<size_t>(length));
  }
  const std::string& Bytes() const { return out_; }

 private:
  std::string out_;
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
  // The length is checked against what remains before the string is built.
  bool String(KOVSysTSUnicodeString& s) {
    uint32_t length = 0;
    if (!U32(length) || length > left_) return false;
    if (s.BuildFromUTF8(reinterpret_cast<const char*>(data_), static_cast<int>(length)) < 0) {
      return false;
    }
    data_ += length;
    left_ -= length;
    return true;
  }
  // A count of items of at least `minBytes` each, bounded by what remains.
  bool Count(uint32_t& n, size_t minBytes) { return U32(n) && n <= left_ / minBytes; }

 private:
  const unsigned char* data_;
  size_t left_;
};

struct ParsedUser {
  KOVSysTSUnicodeString id, userId, name, displayName;
};
struct ParsedGroup {
  KOVSysTSUnicodeString id, name;
  unsigned char isPublic = 0, expanded = 0, readOnly = 0;
  std::vector<ParsedUser> users;
};

bool ParseList(Reader& in, std::vector<ParsedGroup>& groups) {
  char magic[4];
  uint16_t version = 0;
  uint32_t groupCount = 0;
  if (!in.Raw(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return false;
  if (!in.U16(version) || version != kVersion) return false;
  if (!in.Count(groupCount, kMinGroupBytes)) return false;
  for (uint32_t g = 0; g < groupCount; ++g) {
    ParsedGroup group;
    uint32_t userCount = 0;
    if (!in.String(group.id) || !in.String(group.name) || !in.Flag(group.isPublic) ||
        !in.Flag(group.expanded) || !in.Flag(group.readOnly) ||
        !in.Count(userCount, kMinUserBytes)) {
      return false;
    }
    for (uint32_t u = 0; u < userCount; ++u) {
      ParsedUser user;
      if (!in.String(user.id) || !in.String(user.userId) || !in.String(user.name) ||
          !in.String(user.displayName)) {
        return false;
      }
      group.users.push_back(std::move(user));
    }
    groups.push_back(std::move(group));
  }
  return in.Left() == 0;  // trailing bytes are damage too
}

// User references held for one scope: released on every way out, exceptions included.
struct HeldUsers {
  KOVListPtrKOVIRTCUser list;
  HeldUsers() = default;
  HeldUsers(const HeldUsers&) = delete;
  HeldUsers& operator=(const HeldUsers&) = delete;
  ~HeldUsers() { KOVRTCUtilities::Release(list); }
};

// One new group holding its own new users; the caller owns the returned reference. Throws
// std::bad_alloc only, having released what it made.
KOVIRTCGroup* MakeGroup(const ParsedGroup& parsed) {
  HeldUsers users;
  const KOVSysTSUnicodeString noDescription;
  for (const ParsedUser& u : parsed.users) {
    KOVIRTCUser* user =
        new KOVRTCUserImpl(u.id, u.userId, u.name, KovRTCUserStatus_Absent, noDescription);
    try {
      users.list.Append(user);
    } catch (...) {
      user->Release();
      throw;
    }
    user->SetDisplayName(u.displayName);
  }
  auto* group =
      new KOVRTCGroupImpl(parsed.id, parsed.name, users.list, parsed.isPublic, parsed.expanded);
  group->SetIsReadOnly(parsed.readOnly);
  return group;  // `users` gives back the construction references: the group holds its own
}

// Writes one group with its non-null members; on a GetUsers failure writes nothing.
HRESULT WriteGroup(KOVIRTCGroup* group, Writer& out) {
  HeldUsers members;
  const HRESULT hr = group->GetUsers(members.list);
  if (hr < 0) return hr;
  uint32_t present = 0;
  for (int m = 1; m <= members.list.Size(); ++m) present += members.list[m] ? 1 : 0;
  out.String(group->GetId());
  out.String(group->GetName());
  out.U8(group->IsPublic() ? 1 : 0);
  out.U8(group->IsExpanded() ? 1 : 0);
  out.U8(group->IsReadOnly() ? 1 : 0);
  out.U32(present);
  for (int m = 1; m <= members.list.Size(); ++m) {
    KOVIRTCUser* user = members.list[m];
    if (!user) continue;
    out.String(user->GetId());
    out.String(user->GetUserId());
    out.String(user->GetName());
    out.String(user->GetDisplayName());
  }
  return S_OK;
}
}  // namespace

HRESULT KOVRTCStreamer::StreamListOfGroups(const KOVListPtrKOVIRTCGroup& groups,
                                           KOVThrStreamer& streamer) {
  if (!streamer.streaming_) return E_FAIL;
  try {
    uint32_t present = 0;
    for (int i = 1; i <= groups.Size(); ++i) present += groups[i] ? 1 : 0;
    Writer out;
    for (char c : kMagic) out.U8(static_cast<uint8_t>(c));
    out.U16(kVersion);
    out.U32(present);
    for (int i = 1; i <= groups.Size(); ++i) {
      if (!groups[i]) continue;
      const HRESULT hr = WriteGroup(groups[i], out);
      if (hr < 0) return hr;
    }
    streamer.Write(out.Bytes().data(), out.Bytes().size());
  } catch (const std::bad_alloc&) {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT KOVRTCStreamer::UnstreamListOfGroups(KOVListPtrKOVIRTCGroup& groups,
                                             KOVThrStreamer& streamer) {
  if (!streamer.unstreaming_) return E_FAIL;
  const size_t left = streamer.Remaining();
  Reader in(reinterpret_cast<const unsigned char*>(streamer.buffer_.data()) + streamer.readPos_,
            left);
  const int sizeBefore = groups.Size();
  std::vector<KOVIRTCGroup*> made;
  try {
    std::vector<ParsedGroup> parsed;
    if (!ParseList(in, parsed)) return E_FAIL;
    // Only a whole, valid form reaches this point: now the objects are made.
    made.reserve(parsed.size());
    for (const ParsedGroup& g : parsed) made.push_back(MakeGroup(g));
    for (KOVIRTCGroup* g : made) groups.Append(g);
  } catch (const std::bad_alloc&) {
    while (groups.Size() > sizeBefore) groups.RemovePosition(groups.Size());
    for (KOVIRTCGroup* g : made) g->Release();
    return E_FAIL;
  }
  streamer.readPos_ += left;
  return S_OK;
}
