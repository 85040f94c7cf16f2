/*
 * Keeps a string set and a string-keyed pointer table consistent, and copies byte buffers. The set
 * changes its ordered list and its hash together, so both hold the same values. The dictionary
 * hashes a key to one bucket and scans it; the bucket count stays as constructed, so scans
 * lengthen as entries grow.
 */
#include "KOVCollections.h"

int KOVSetValKOVUnicodeString::Add(const KOVUnicodeString& value) {
  if (!held_.insert(value).second) return 0;
  list_.Append(value);
  return 1;
}

int KOVSetValKOVUnicodeString::Remove(const KOVUnicodeString& value) {
  if (held_.erase(value) == 0) return 0;
  // The erase above proved the value is listed, so Locate finds it; later values move down one
  // position.
  return list_.RemovePosition(list_.Locate(value));
}

KOVHashDico::KOVHashDico(int size) : buckets_(static_cast<size_t>(size < 1 ? 1 : size)) {}

size_t KOVHashDico::BucketOf(const KOVUnicodeString& key) const {
  return key.Hash() % buckets_.size();
}

int KOVHashDico::Insert(const KOVUnicodeString& key, void* value) {
  if (!value || Locate(key)) return 0;
  buckets_[BucketOf(key)].push_back({key, value});
  ++count_;
  return 1;
}

void* KOVHashDico::Locate(const KOVUnicodeString& key) const {
  for (const Entry& e : buckets_[BucketOf(key)]) {
    if (e.key == key) return e.value;
  }
  return nullptr;
}

void* KOVHashDico::Remove(const KOVUnicodeString& key) {
  auto& bucket = buckets_[BucketOf(key)];
  for (auto it = bucket.begin(); it != bucket.end(); ++it) {
    if (it->key == key) {
      void* value = it->value;
      bucket.erase(it);
      --count_;
      return value;
    }
  }
  return nullptr;
}

void* KOVHashDico::Next(int& bucket, int& index) const {
  while (bucket >= 0 && static_cast<size_t>(bucket) < buckets_.size()) {
    const auto& b = buckets_[static_cast<size_t>(bucket)];
    // With bucket sizes 0 and 2, cursors (0,0) skip to bucket 1, give both values, then null.
    if (index >= 0 && static_cast<size_t>(index) < b.size())
      return b[static_cast<size_t>(index++)].value;
    ++bucket;
    index = 0;
  }
  return nullptr;
}

KOVBinary::KOVBinary(int count, const unsigned char* bytes) {
  if (count > 0 && bytes) bytes_.assign(bytes, bytes + count);
}
