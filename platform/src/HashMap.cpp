// The compiled core of Orb::HashMap.
//
// Why reversed hashes. A map keeps every chain sorted by (reversed hash, key) and puts
// a member in the bucket named by the top k bits of its reversed hash, k = log2(buckets).
// Read bucket by bucket, the whole map is then one sequence sorted by (reversed hash,
// key), and that sequence does not depend on k. Growing the bucket array 2^j-fold looks
// at j more bits: the members of old bucket i whose next j bits read r form a run of
// its sorted chain (the runs in order of r) and go to bucket i * 2^j + r. Growth is a
// few cuts per chain, in place, without re-sorting or re-linking members, and the order
// an iterator walks is the same before and after. An iterator that finds the counter
// moved re-seeks by value, (reversed hash, key) of its bookmark, which works whether or
// not the bookmark is still in the map. Reversing the bits puts the string hash's low
// bits, the best mixed ones, at the top, where bucket selection reads them.
//
// Why slots. The top k bits of the reversed hash are the low k bits of the plain hash,
// in reverse. The bucket array is indexed by those low bits as they are: bucket b lives
// in slot rev_k(b), and a member of plain hash p in slot p & (2^k - 1). A lookup then
// hashes the key, masks, and compares the plain hashes members keep: no reversal, and
// no order comparison, since a present key is found by equality alone. Only what needs
// the order pays for it: insertion finds its place by comparing reversed hashes, which
// the lowest differing bit of the plain ones decides, and an iterator walks buckets
// 0, 1, 2, ... and maps each to its slot (adding one to b flips its low bits, the high
// bits of the slot, which a mask and a count of trailing zeros give). In the array that
// walk jumps: consecutive buckets lie half the array apart, and one cache line of slots
// is met 8 times, far apart, in a walk; so a walk over a large map asks for slots ahead
// of time, where it used to read a line once, in order. Growth reads the old slots in
// index order; the runs of old slot s go to s, s + n, s + 2n, s + 3n of the fourfold
// array (n old slots), in the order the bits above the old k give: the chain's runs,
// ordered by the reversed next bits, are r = 0, 1, 2, 3 and land at s + n * rev_2(r).

#include "Orb/HashMap.h"

#include <bit>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Orb {

namespace {
HashMapLink* linkOf(PtrInterface const* m, std::size_t linkOffset) {
  return reinterpret_cast<HashMapLink*>(reinterpret_cast<char*>(const_cast<PtrInterface*>(m)) +
                                        linkOffset);
}
// A bucket array of n empty links, or null when the memory is not to be had. A large
// one is offered huge pages where the system gives them on request: a lookup in a large
// map reads one bucket at random, and with small pages nearly each read also misses the
// address translation cache.
HashMapLink* newBuckets(std::size_t n) {
  std::size_t const bytes = n * sizeof(HashMapLink);
  void* raw;
  try {
    // The plain form: it is the one a program that replaces the allocator replaces.
    raw = ::operator new(bytes);
  } catch (std::bad_alloc const&) {
    return nullptr;
  }
#ifdef __linux__
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (bytes >= 2 * kHuge) {
    std::uintptr_t const b = (reinterpret_cast<std::uintptr_t>(raw) + kHuge - 1) & ~(kHuge - 1);
    std::uintptr_t const e = (reinterpret_cast<std::uintptr_t>(raw) + bytes) & ~(kHuge - 1);
    // Advice only: refused, the array simply keeps small pages.
    if (b < e) ::madvise(reinterpret_cast<void*>(b), e - b, MADV_HUGEPAGE);
  }
#endif
  auto* links = static_cast<HashMapLink*>(raw);
  for (std::size_t i = 0; i < n; ++i) new (links + i) HashMapLink();
  return links;
}
// Frees an array newBuckets made, whose links must all be empty.
void deleteBuckets(HashMapLink* links) { ::operator delete(static_cast<void*>(links)); }
std::uint32_t shiftFor(std::uint32_t buckets) {
  return static_cast<std::uint32_t>(std::countl_zero(buckets)) + 1;
}
}  // namespace

HashMapGeneric::HashMapGeneric(std::uint32_t buckets)
    : bucketCount_(buckets), shift_(shiftFor(buckets)), buckets_(newBuckets(buckets)) {
  ORB_ASSERT(std::has_single_bit(buckets));
  if (!buckets_) throw std::bad_alloc();
}

HashMapGeneric::~HashMapGeneric() { deleteBuckets(buckets_); }

void HashMapGeneric::maybeGrowG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int) {
  if (count_ <= bucketCount_ || bucketCount_ >= kMaxBuckets) return;
  std::uint32_t const n = bucketCount_;
  // Four times the buckets: a growth is a pass over the members, each a cache miss in a
  // large map, and quadrupling makes a third as many passes as doubling over a map's
  // life. Near the limit, or when that much memory is not to be had, twice.
  std::uint32_t log = n <= kMaxBuckets / 4 ? 2 : 1;
  HashMapLink* grown = newBuckets(static_cast<std::size_t>(n) << log);
  if (!grown && log == 2) grown = newBuckets(static_cast<std::size_t>(n) << --log);
  if (!grown) return;
  std::uint32_t const shift = shiftFor(n << log);
  std::uint32_t const mask = (n << log) - 1;
  std::uint32_t const parts = 1u << log;
  // Chains are visited in hash order, members lie in the order they were made: without
  // asking ahead, growth of a map larger than the cache waits for memory at every chain.
  // A head is asked for kAhead chains ahead, and the member after it (its link has
  // arrived by then) half as far ahead.
  constexpr std::uint32_t kAhead = 16;
  auto ask = [linkOffset](PtrInterface const* m) {
    __builtin_prefetch(m);
    __builtin_prefetch(linkOf(m, linkOffset));
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i + kAhead < n)
      if (PtrInterface* a = buckets_[i + kAhead].get()) ask(a);
    if (i + kAhead / 2 < n)
      if (PtrInterface* a = buckets_[i + kAhead / 2].get())
        if (PtrInterface* b = linkOf(a, linkOffset)->get()) ask(b);
    PtrInterface* m = buckets_[i].take();
    if (!m) continue;
    // The chain, sorted by reversed hash, falls into consecutive runs, one per new
    // bucket; each run's first member moves to its bucket's slot with the count its
    // predecessor held on it. Past the first member of the last bucket (the one whose
    // new bits are all ones), nothing moves.
    std::uint32_t s = vt.plainHash(m) & mask;
    grown[s].put(m);
    std::uint32_t const last = i + (parts - 1) * n;
    while (s != last) {
      HashMapLink* link = linkOf(m, linkOffset);
      PtrInterface* next = link->get();
      if (!next) break;
      std::uint32_t const ns = vt.plainHash(next) & mask;
      if (ns != s) {
        grown[ns].put(link->take());
        s = ns;
      }
      m = next;
    }
  }
  deleteBuckets(buckets_);
  buckets_ = grown;
  bucketCount_ = n << log;
  shift_ = shift;
}

bool HashMapGeneric::deleteMemberG(HashMapVTableGeneric const&, std::size_t linkOffset, int,
                                   std::uint32_t plain, PtrInterface* m) {
  HashMapLink* link = &buckets_[slotOf(plain)];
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
  for (PtrInterface* m = buckets_[slotOfBucket(b)].get(); m; m = linkOf(m, linkOffset)->get()) {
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
  // Iteratively, so that a long chain does not release itself recursively; in map
  // order, as an iterator would see the members go.
  for (std::uint32_t b = 0, s = 0; b < bucketCount_; ++b) {
    if (b) s = nextSlotG(s, b - 1);
    PtrInterface* m = buckets_[s].take();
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
