// The compiled core of Orb::HashMap.
//
// Why reversed hashes. A map keeps every chain sorted by (reversed hash, key) and puts
// a member in the bucket named by the top k bits of its reversed hash, k = log2(buckets).
// Read bucket by bucket, the whole map is then one sequence sorted by (reversed hash,
// key), and that sequence does not depend on k. Doubling the bucket array looks at one
// more bit: the members of old bucket i whose next bit is 0 form a prefix of its sorted
// chain and go to bucket 2i, the rest form the suffix and go to bucket 2i+1. Growth is
// one cut per chain, in place, without re-sorting or re-linking members, and the order
// an iterator walks is the same before and after. An iterator that finds the counter
// moved re-seeks by value, (reversed hash, key) of its bookmark, which works whether or
// not the bookmark is still in the map. Reversing the bits puts the string hash's low
// bits, the best mixed ones, at the top, where bucket selection reads them.
#include "Orb/HashMap.h"

#include <bit>
#include <new>

namespace Orb {

namespace {
HashMapLink* linkOf(PtrInterface const* m, std::size_t linkOffset) {
  return reinterpret_cast<HashMapLink*>(reinterpret_cast<char*>(const_cast<PtrInterface*>(m)) +
                                        linkOffset);
}
std::uint32_t shiftFor(std::uint32_t buckets) {
  return static_cast<std::uint32_t>(std::countl_zero(buckets)) + 1;
}
}  // namespace

HashMapGeneric::HashMapGeneric(std::uint32_t buckets)
    : bucketCount_(buckets), shift_(shiftFor(buckets)), buckets_(new HashMapLink[buckets]) {
  ORB_ASSERT(std::has_single_bit(buckets));
}

HashMapGeneric::~HashMapGeneric() { delete[] buckets_; }

void HashMapGeneric::maybeGrowG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int) {
  if (count_ <= bucketCount_ || bucketCount_ >= kMaxBuckets) return;
  std::uint32_t const n = bucketCount_;
  auto* grown = new (std::nothrow) HashMapLink[2 * static_cast<std::size_t>(n)];
  if (!grown) return;
  // The bit just below the k bits that choose a bucket today.
  std::uint32_t const bit = 1u << (31 - std::countr_zero(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    PtrInterface* first = buckets_[i].take();
    PtrInterface* prev = nullptr;
    PtrInterface* m = first;
    while (m && !(vt.hash(m) & bit)) {
      prev = m;
      m = linkOf(m, linkOffset)->get();
    }
    if (!prev) {
      grown[2 * i + 1].put(first);
    } else {
      grown[2 * i].put(first);
      // prev's count on m moves to the new head slot.
      if (m) grown[2 * i + 1].put(linkOf(prev, linkOffset)->take());
    }
  }
  delete[] buckets_;
  buckets_ = grown;
  bucketCount_ = 2 * n;
  shift_ = shiftFor(bucketCount_);
}

bool HashMapGeneric::deleteMemberG(HashMapVTableGeneric const&, std::size_t linkOffset, int,
                                   std::uint32_t hash, PtrInterface* m) {
  HashMapLink* link = &buckets_[bucketOf(hash)];
  while (PtrInterface* p = link->get()) {
    if (p == m) {
      HashMapLink* own = linkOf(m, linkOffset);
      // The predecessor takes m's count on its successor; m keeps the map's count on
      // itself until its link is cleared, so a removed member points at nothing.
      link->take();
      link->put(own->take());
      ++changeCount_;
      --count_;
      m->referencesDec();
      return true;
    }
    link = linkOf(p, linkOffset);
  }
  return false;
}

PtrInterface* HashMapGeneric::findNextG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int,
                                        std::uint32_t hash, void const* key, int* bucket,
                                        bool inclusive) const {
  std::uint32_t const b = bucketOf(hash);
  for (PtrInterface* m = buckets_[b].get(); m; m = linkOf(m, linkOffset)->get()) {
    std::uint32_t hm = vt.hash(m);
    if (hm < hash) continue;
    if (hm > hash || vt.keyLessThan(key, m) || (inclusive && key && vt.keyEquals(key, m))) {
      *bucket = static_cast<int>(b);
      return m;
    }
  }
  *bucket = static_cast<int>(b);
  return findNextBucketG(bucket);
}

void HashMapGeneric::emptyAllBucketsG(HashMapVTableGeneric const&, std::size_t linkOffset, int) {
  if (count_ == 0) return;
  // Iteratively, so that a long chain does not release itself recursively.
  for (std::uint32_t b = 0; b < bucketCount_; ++b) {
    PtrInterface* m = buckets_[b].take();
    while (m) {
      PtrInterface* next = linkOf(m, linkOffset)->take();
      m->referencesDec();
      m = next;
    }
  }
  count_ = 0;
  ++changeCount_;
}

}  // namespace Orb
