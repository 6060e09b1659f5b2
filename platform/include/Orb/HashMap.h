// Orb::HashMap: an intrusive hash map of counted members, iterated in an order that
// depends only on the set of keys.
//
// Iteration survives growth and every insertion or removal, including removal of the
// iterator's own member: members are kept sorted by (bit-reversed key hash, key), a
// bucket is the top bits of the reversed hash, so growing the bucket array splits each
// chain into consecutive sorted chains and changes no order. The bucket array is indexed
// by the low bits of the plain hash (bucket b lives in the slot whose index is b's bits
// reversed), so a lookup neither reverses a hash nor compares an order: it compares kept
// plain hashes, then keys. Iteration walks the buckets in order, which visits the slots
// in bit-reversed order (see HashMap.cpp). An iterator holds a
// counted bookmark on its member and, when the map's change counter has moved since its
// last step, re-seeks to the first member after the bookmark. It then visits a member
// inserted after its position and skips one removed before it reaches it. What does
// invalidate an iterator: destroying the map while it is alive (it points at the map).
// Keys are immutable while a member is in a map.
//
// Costs: lookup and insertion walk one chain, which growth keeps at about one member;
// insertion allocates nothing but the member (the link lives in it), and growth costs
// one pass over the members, amortised O(1) per insertion. A re-seek is one chain walk.
// Iteration reads each bucket slot once, a few buckets ahead, and asks for the members
// there ahead of time (with a member hook, also what they and the next member of their
// chain point to), further ahead in a larger map, and, in a large map, for bucket slots
// further ahead still.
// Updating a member's value in place changes neither the counter nor the order.
//
// Re-entrance: no operation calls an observer. The only code not its own that one runs is
// a member's destructor, when the map lets go of its last count on a member, and the map
// is consistent by then. A map lives inside its owner, so an owner whose operation tells
// observers of a change and then goes on using the map must keep itself alive across the
// telling.
//
// A member type M derives (singly) from Orb::VFPtrInterface and provides
//   Key const& fwkKey() const;
//   Orb::HashMapLink fwkHmNext_;                       the map's counted link, public
//   M* fwkHmNext() const { return fwkHmNext_.get<M>(); }
// and may provide
//   std::uint32_t fwkHmHash_;                          public, written by the map
// in which the map keeps the member's plain key hash from insertion on, so that
// chain walks, growth and re-seeks compare words instead of hashing keys again.
// Declared first, it sits in the padding after the count word and costs no space. It
// may also provide void fwkHmPrefetch() const, which asks the memory system for what a
// walk reads through the member (iterators call it a few members ahead).
// Key hashes come from hashMapKeyHash(Key const&), the reversed hash that orders the map,
// found by argument-dependent lookup; Orb provides it for String8 and integer keys, and
// for them hashMapPlainHash(Key const&), the plain hash, which lookups use instead
// (for another key type it is hashMapKeyHash reversed back). Keys compare with == and <.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb {

// Reverses the 32 bits of v: bit 0 becomes bit 31.
constexpr std::uint32_t bitReverse(std::uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
  return std::rotl(v, 16);
}

// bitReverse(a) < bitReverse(b), without reversing: the lowest bit in which a and b
// differ decides, and b has it set.
constexpr bool reversedLess(std::uint32_t a, std::uint32_t b) {
  std::uint32_t const x = a ^ b;
  return (b & x & (0u - x)) != 0;
}

inline std::uint32_t hashMapKeyHash(String8 const& k) { return bitReverse(k.hash()); }
inline std::uint32_t hashMapKeyHash(int k) { return bitReverse(static_cast<std::uint32_t>(k)); }
inline std::uint32_t hashMapKeyHash(unsigned k) { return bitReverse(k); }

inline std::uint32_t hashMapPlainHash(String8 const& k) { return k.hash(); }
inline std::uint32_t hashMapPlainHash(int k) { return static_cast<std::uint32_t>(k); }
inline std::uint32_t hashMapPlainHash(unsigned k) { return k; }
// A key type that provides only hashMapKeyHash.
template <class Key>
std::uint32_t hashMapPlainHash(Key const& k) {
  return bitReverse(hashMapKeyHash(k));
}

// A key's plain hash (hashMapPlainHash), for the insertion calls that take it in place
// of the reversed one and so need not reverse it back.
struct HashMapPlain {
  std::uint32_t value;
};

// A counted pointer to the next member of a chain, or the head of a bucket. The map
// writes it; a member only declares it.
class HashMapLink {
 public:
  HashMapLink() = default;
  HashMapLink(HashMapLink const&) = delete;
  HashMapLink& operator=(HashMapLink const&) = delete;
  ~HashMapLink() {
    if (p_) p_->referencesDec();
  }

  PtrInterface* get() const { return p_; }
  template <class T>
  T* get() const {
    return static_cast<T*>(p_);
  }
  // Points at n, counting it, and releases the previous target.
  void set(PtrInterface* n) {
    if (n == p_) return;
    if (n) n->referencesInc();
    PtrInterface* o = p_;
    p_ = n;
    if (o) o->referencesDec();
  }
  // Hands the count over to the caller and leaves the link null.
  PtrInterface* take() { return std::exchange(p_, nullptr); }
  // Takes over a count the caller holds; the link must be null.
  void put(PtrInterface* n) {
    ORB_ASSERT(p_ == nullptr);
    p_ = n;
  }

 private:
  PtrInterface* p_ = nullptr;
};

// What the compiled core needs to know of one map type. One object per map type,
// created on first use and never freed.
class HashMapVTableGeneric {
 public:
  // The member's reversed key hash, which orders the map.
  virtual std::uint32_t hash(PtrInterface const* m) const = 0;
  // The member's plain key hash, whose low bits name its slot.
  virtual std::uint32_t plainHash(PtrInterface const* m) const = 0;
  // key points at a Key.
  virtual bool keyEquals(void const* key, PtrInterface const* m) const = 0;
  // True when key is null, else key < m's key.
  virtual bool keyLessThan(void const* key, PtrInterface const* m) const = 0;
  // Points m's link at next, counting next and releasing the link's previous member
  // (nothing happens when they are the same).
  virtual void setNext(PtrInterface* m, PtrInterface* next) const = 0;

 protected:
  ~HashMapVTableGeneric() = default;
};

// A member that can ask the memory system for what a walk reads through it besides its
// own bytes (the nodes of a value it points to): void fwkHmPrefetch() const.
template <class M>
concept HashMapPrefetched = requires(M const& m) {
  m.fwkHmPrefetch();
};

// A member that keeps its plain key hash (see the top of this file).
template <class M>
concept HashMapHashCached = requires(M& m) {
  { m.fwkHmHash_ } -> std::same_as<std::uint32_t&>;
};

// The plain key hash of a member: kept or computed.
template <class Member>
std::uint32_t hashMapMemberPlainHash(Member const* m) {
  if constexpr (HashMapHashCached<Member>)
    return m->fwkHmHash_;
  else
    return hashMapPlainHash(m->fwkKey());
}
// The reversed key hash of a member.
template <class Member>
std::uint32_t hashMapMemberHash(Member const* m) {
  if constexpr (HashMapHashCached<Member>)
    return bitReverse(m->fwkHmHash_);
  else
    return hashMapKeyHash(m->fwkKey());
}

template <class Member, class Key>
class HashMapVTable final : public HashMapVTableGeneric {
 public:
  std::uint32_t hash(PtrInterface const* m) const override { return hashMapMemberHash(member(m)); }
  std::uint32_t plainHash(PtrInterface const* m) const override {
    return hashMapMemberPlainHash(member(m));
  }
  bool keyEquals(void const* key, PtrInterface const* m) const override {
    return *static_cast<Key const*>(key) == member(m)->fwkKey();
  }
  bool keyLessThan(void const* key, PtrInterface const* m) const override {
    return key == nullptr || *static_cast<Key const*>(key) < member(m)->fwkKey();
  }
  void setNext(PtrInterface* m, PtrInterface* next) const override {
    static_cast<Member*>(m)->fwkHmNext_.set(next);
  }

 private:
  static Member const* member(PtrInterface const* m) { return static_cast<Member const*>(m); }
};

// The compiled part of every hash map: counters, the bucket array and the operations
// that walk or reshape chains without knowing the member type. Members are passed as
// PtrInterface pointers; a member's link is found at linkOffset bytes from that pointer.
// A bucket is a position in map order, a slot an index into the bucket array: bucket b
// lives in slot slotOfBucket(b), the member of plain hash p in slot p & (buckets - 1).
// The trailing int of the G operations is reserved and always 0.
class HashMapGeneric {
 public:
  HashMapGeneric(HashMapGeneric const&) = delete;
  HashMapGeneric& operator=(HashMapGeneric const&) = delete;

  // Moves on every insertion and removal (not on an update in place).
  std::uint32_t changeCount() const { return changeCount_; }
  std::uint32_t members() const { return count_; }
  std::uint32_t buckets() const { return bucketCount_; }
  // The bucket of a reversed hash: its top log2(buckets) bits.
  // (A 64-bit shift: by 32, for the one bucket of a new map, it gives 0 without a branch.)
  std::uint32_t bucketOf(std::uint32_t h) const {
    return static_cast<std::uint32_t>(std::uint64_t{h} >> shift_);
  }
  // The slot of a plain hash: its low log2(buckets) bits, the top bits of the reversed
  // hash in reverse.
  std::uint32_t slotOf(std::uint32_t plain) const { return plain & (bucketCount_ - 1); }
  // The slot of bucket b: b's log2(buckets) bits reversed.
  std::uint32_t slotOfBucket(std::uint32_t b) const {
    return static_cast<std::uint32_t>(std::uint64_t{bitReverse(b)} >> shift_);
  }

 protected:
  explicit HashMapGeneric(std::uint32_t buckets);
  // Frees the bucket array; the members must have been released (emptyAllBucketsG).
  ~HashMapGeneric();

  PtrInterface* headG(std::uint32_t slot) const { return buckets_[slot].get(); }
  HashMapLink& slotG(std::uint32_t slot) { return buckets_[slot]; }
  void insertedG() {
    ++changeCount_;
    ++count_;
  }

  // Grows the bucket array fourfold (twofold near the limit) once the map holds more
  // members than buckets. Keeps the old array when memory runs out: chains grow longer,
  // nothing is lost.
  void maybeGrowG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int);
  // Unlinks m (found in the chain of its plain hash), clears its link and releases the
  // map's count on it. Returns false, changing nothing, when m is not in the map.
  bool deleteMemberG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int,
                     std::uint32_t plain, PtrInterface* m);
  // The first member after (hash, key) in map order, hash reversed, or at it when
  // inclusive and a member has that key; key null means before every member of that
  // hash. Sets *bucket to the member's bucket, or -1 with a null result.
  PtrInterface* findNextG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int,
                          std::uint32_t hash, void const* key, int* bucket,
                          bool inclusive = false) const;
  // The head of the first non-empty bucket after *bucket, which is updated (-1 at end).
  PtrInterface* findNextBucketG(int* bucket) const {
    std::uint32_t b = static_cast<std::uint32_t>(*bucket) + 1;
    if (b < bucketCount_) {
      for (std::uint32_t s = slotOfBucket(b);; s = nextSlotG(s, b++)) {
        if (PtrInterface* m = buckets_[s].get()) {
          *bucket = static_cast<int>(b);
          return m;
        }
        if (b + 1 == bucketCount_) break;
      }
    }
    *bucket = -1;
    return nullptr;
  }
  // The slot of bucket b + 1, given s, the slot of b (b + 1 < buckets): adding 1 to b
  // flips its trailing ones and the zero above them, which in the slot are the same
  // number of leading bits.
  std::uint32_t nextSlotG(std::uint32_t s, std::uint32_t b) const {
    std::uint32_t const mask = bucketCount_ - 1;
    // b + 1 is not 0, and the shift stays below 32.
    return s ^ mask ^ ((mask >> 1) >> __builtin_ctz(b + 1));
  }
  // Asks the memory system for a slot's line.
  void prefetchSlotG(std::uint32_t slot) const { __builtin_prefetch(buckets_ + slot); }
  // Releases every member, in map order; the map is then empty.
  void emptyAllBucketsG(HashMapVTableGeneric const& vt, std::size_t linkOffset, int);

 private:
  static constexpr std::uint32_t kMaxBuckets = 1u << 30;

  std::uint32_t changeCount_ = 0;
  std::uint32_t count_ = 0;
  std::uint32_t bucketCount_;
  std::uint32_t shift_;  // 32 - log2(bucketCount_)
  HashMapLink* buckets_;
};

template <class Member, class Key, class Value>
class HashMap : public HashMapGeneric {
  template <class M>
  class IteratorT;

 public:
  using IteratorConst = IteratorT<Member const>;
  using Iterator = IteratorT<Member>;

  HashMap() : HashMapGeneric(1) {}
  virtual ~HashMap() { emptyAllBucketsG(*orbVTable(), linkOffset(), 0); }

  // The descriptor of this map type, passed to every call of the compiled core.
  HashMapVTable<Member, Key> const* orbVTable() const {
    static HashMapVTable<Member, Key> const* const vt = new HashMapVTable<Member, Key>();
    return vt;
  }

  // The member with key k, or null.
  Member* operator[](Key const& k) const { return findPlain(k, hashMapPlainHash(k)); }
  // The same, given h = hashMapKeyHash(k).
  Member* find(Key const& k, std::uint32_t h) const { return findPlain(k, bitReverse(h)); }
  // The same, given plain = hashMapPlainHash(k). Equal plain hashes, then equal keys:
  // the chain's order is not needed to find a present key.
  Member* findPlain(Key const& k, std::uint32_t plain) const {
    for (Member* m = head(slotOf(plain)); m; m = m->fwkHmNext()) {
      if constexpr (HashMapHashCached<Member>) {
        if (m->fwkHmHash_ == plain && m->fwkKey() == k) return m;
      } else {
        // Without kept hashes a key comparison is cheaper than hashing each member's key.
        if (m->fwkKey() == k) return m;
      }
    }
    return nullptr;
  }

  // Where key k (of reversed hash h) is in the map: its member, or null and the link at
  // which newMemberAt would put a member with that key. One chain walk serves a lookup
  // and the insertion that follows a failed one; the place holds until the map changes.
  struct Place {
    Member* found;
    HashMapLink* link;
  };
  Place place(Key const& k, std::uint32_t h) { return place(k, HashMapPlain{bitReverse(h)}); }
  // The same, given k's plain hash: no reversal.
  Place place(Key const& k, HashMapPlain kp) {
    std::uint32_t const plain = kp.value;
    HashMapLink* link = &slotG(slotOf(plain));
    while (Member* m = link->get<Member>()) {
      // The chain is sorted by (hash, key): past (h, k), k cannot follow.
      std::uint32_t const pm = hashMapMemberPlainHash(m);
      if (pm == plain) {
        Key const& mk = m->fwkKey();
        if (mk == k) return {m, link};
        if (k < mk) break;
      } else if (reversedLess(plain, pm)) {
        break;
      }
      link = &m->fwkHmNext_;
    }
    return {nullptr, link};
  }

  // Links t at its place in map order, taking a count on it. t's key must be absent and
  // its link null.
  void newMember(Member* t) { newMember(t, HashMapPlain{hashMapPlainHash(t->fwkKey())}); }
  // The same, given h = hashMapKeyHash(t->fwkKey()), or its plain hash.
  // No member's key is compared for equality: t goes in front of the first member that
  // follows it in map order.
  void newMember(Member* t, std::uint32_t h) { newMember(t, HashMapPlain{bitReverse(h)}); }
  void newMember(Member* t, HashMapPlain tp) {
    Key const& k = t->fwkKey();
    std::uint32_t const plain = tp.value;
    HashMapLink* link = &slotG(slotOf(plain));
    while (Member* m = link->get<Member>()) {
      std::uint32_t const pm = hashMapMemberPlainHash(m);
      if (reversedLess(plain, pm) || (plain == pm && k < m->fwkKey())) break;
      link = &m->fwkHmNext_;
    }
    linkAt(link, t, plain);
  }
  // The same at p, the place of t's key that place() found absent since the map last
  // changed.
  void newMemberAt(Place const& p, Member* t, std::uint32_t h) {
    newMemberAt(p, t, HashMapPlain{bitReverse(h)});
  }
  void newMemberAt(Place const& p, Member* t, HashMapPlain tp) {
    ORB_ASSERT(p.found == nullptr);
    linkAt(p.link, t, tp.value);
  }
  // The same for a member just made (new, not make): the map takes over the count it
  // starts with, and the caller holds none. Saves a count taken and given back.
  void adoptMemberAt(Place const& p, Member* t, HashMapPlain tp) {
    ORB_ASSERT(p.found == nullptr && t->references() == 1);
    linkAt<true>(p.link, t, tp.value);
  }

  // Unlinks m and releases the map's count on it; false when m is not a member.
  bool memberDel(Member* m) {
    return deleteMemberG(*orbVTable(), linkOffset(), 0, hashMapMemberPlainHash(m), m);
  }

  IteratorConst iteratorConst() const { return IteratorConst(*this); }
  IteratorConst iteratorConst(Key const& k) const { return IteratorConst(*this, k); }
  Iterator iterator() { return Iterator(*this); }
  Iterator iterator(Key const& k) { return Iterator(*this, k); }

  // Problems found in the map's structure: members in the wrong slot, or in the wrong
  // bucket when the buckets are read in order through their slots, or out of (reversed
  // hash, key) order, duplicate keys, a kept hash that is not the key's, a plain hash
  // that is not the reversed one reversed back, a wrong member count. 0 when sound.
  std::uint32_t auditErrors() const {
    std::uint32_t errors = 0, n = 0;
    Member const* prev = nullptr;
    for (std::uint32_t b = 0; b < buckets(); ++b) {
      std::uint32_t const s = slotOfBucket(b);
      for (Member const* m = head(s); m; m = m->fwkHmNext()) {
        std::uint32_t const h = hashMapKeyHash(m->fwkKey());
        std::uint32_t const plain = hashMapPlainHash(m->fwkKey());
        if (plain != bitReverse(h)) ++errors;
        if (slotOf(plain) != s) ++errors;
        if (bucketOf(h) != b) ++errors;
        if (hashMapMemberPlainHash(m) != plain) ++errors;  // a stale kept hash
        if (prev) {
          std::uint32_t hp = hashMapKeyHash(prev->fwkKey());
          if (!(hp < h || (hp == h && prev->fwkKey() < m->fwkKey()))) ++errors;
        }
        prev = m;
        ++n;
      }
    }
    return errors + (n != members());
  }

 private:
  static std::size_t linkOffset() {
    // Members are not standard-layout (they have a vtable); with single inheritance
    // from PtrInterface the offset is still fixed, which is all the core relies on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(Member, fwkHmNext_);
#pragma GCC diagnostic pop
  }
  Member* head(std::uint32_t slot) const { return static_cast<Member*>(headG(slot)); }

  template <bool Adopt = false>
  void linkAt(HashMapLink* link, Member* t, std::uint32_t plain) {
    ORB_ASSERT_AT(t->fwkHmNext() == 0, "/usr/include/Orb/HashMap", 333);
    ORB_ASSERT(static_cast<void*>(static_cast<PtrInterface*>(t)) == static_cast<void*>(t));
    if constexpr (HashMapHashCached<Member>) t->fwkHmHash_ = plain;
    // t takes over link's count on its successor; link then counts t.
    t->fwkHmNext_.put(link->take());
    if constexpr (!Adopt) t->referencesInc();
    link->put(t);
    insertedG();
    if (members() > buckets()) maybeGrowG(*orbVTable(), linkOffset(), 0);
  }

  template <class M>
  class IteratorT {
   public:
    // At the end, refers to no map.
    IteratorT() = default;
    // At the first member in map order.
    explicit IteratorT(HashMap const& map) : changeCount_(map.changeCount()), map_(&map) {
      cur_ = member(map.findNextG(*map.orbVTable(), linkOffset(), 0, 0, nullptr, &bucket_));
      walkFrom();
    }
    // At the member with key k, or at the first member after k in map order.
    IteratorT(HashMap const& map, Key const& k) : changeCount_(map.changeCount()), map_(&map) {
      cur_ = member(
          map.findNextG(*map.orbVTable(), linkOffset(), 0, hashMapKeyHash(k), &k, &bucket_, true));
      walkFrom();
    }
    // Iterator from IteratorConst's point of view: same position and bookmark.
    template <class N>
    IteratorT(IteratorT<N> const& o)
        : changeCount_(o.changeCount_),
          bucket_(o.bucket_),
          map_(o.map_),
          cur_(o.cur_),
          far_(o.far_),
          farthest_(o.farthest_) {
      for (std::uint32_t i = 0; i < kFar; ++i) heads_[i] = o.heads_[i];
    }

    M* ptr() const { return cur_.ptr(); }
    M* operator->() const { return cur_.ptr(); }
    M& operator*() const { return *cur_; }
    explicit operator bool() const { return static_cast<bool>(cur_); }
    // The current member's bucket, -1 at the end.
    int bucket() const { return bucket_; }
    // A current member whose key is not the key type's default.
    bool hasBookmark() const { return cur_ && !(cur_->fwkKey() == Key()); }

    // Out of line: inlined into a walk whose body copies and releases each member's value
    // (a listing), it left that body short of registers and the walk ran slower.
    [[gnu::noinline]] IteratorT& operator++() {
      if (!cur_) return *this;
      PtrInterface* next;
      if (map_->changeCount() != changeCount_) {
        Key const& k = cur_->fwkKey();
        next = map_->findNextG(*map_->orbVTable(), linkOffset(), 0, hashMapMemberHash(cur_.ptr()),
                               &k, &bucket_);
        changeCount_ = map_->changeCount();
        walkFrom();
      } else {
        next = cur_->fwkHmNext();
        if (!next) next = nextBucket();
      }
      cur_ = member(next);
      return *this;
    }

   private:
    template <class N>
    friend class IteratorT;
    static M* member(PtrInterface* p) { return static_cast<Member*>(p); }

    // A walk asks ahead bucket by bucket, in stages: the slot kFarthest buckets ahead
    // (in a map whose slots outgrow the first-level cache; buckets in order are slots
    // far apart), the head kFar ahead, whose slot has arrived by then, the head's lines
    // a few buckets ahead, and, with a member hook, what the head a little nearer points
    // to and the member after it in its chain, and nearer still what that member points
    // to. Members lie in hash order, not memory order, so a walk over a large map would
    // otherwise wait for memory at every member; the larger the map, the further away
    // its members and the earlier they are asked for. The heads the far stage reads wait
    // in a ring (heads_[b % kFar] is bucket b's, for the kFar buckets after the current
    // one) for the nearer stages and the step itself, so each slot is read once; the
    // ring holds no counts and is filled again whenever the walk re-seeks, so it only
    // ever holds members of the map as it is.
    static constexpr std::uint32_t kFar = 8, kFarthest = 16;
    static constexpr std::uint32_t kFarSlots = 4096, kLargeSlots = 65536;
    static_assert(std::has_single_bit(kFar) && kFar < kFarthest);

    PtrInterface*& ringAt(std::uint32_t b) { return heads_[b & (kFar - 1)]; }

    // The ring and the cursors of the stages, for a walk at bucket_.
    void walkFrom() {
      if (bucket_ < 0) return;
      HashMap const& map = *map_;
      std::uint32_t const b = static_cast<std::uint32_t>(bucket_), n = map.buckets();
      for (std::uint32_t i = 1; i <= kFar; ++i)
        ringAt(b + i) = b + i < n ? map.headG(map.slotOfBucket(b + i)) : nullptr;
      if (b + kFar < n) far_ = map.slotOfBucket(b + kFar);
      if (b + kFarthest < n) farthest_ = map.slotOfBucket(b + kFarthest);
    }
    // The head of the first non-empty bucket after the current one, which becomes current
    // (-1 and null at the end).
    PtrInterface* nextBucket() {
      HashMap const& map = *map_;
      std::uint32_t const n = map.buckets();
      bool const large = n > kLargeSlots;
      // How far ahead the head's lines, what it points to, and what its successor points
      // to are asked for.
      std::uint32_t const lines = large ? kFar : kFar / 2, hook = lines / 2, next = hook / 2;
      // The cursors in locals: stores to the ring could otherwise alias them.
      std::uint32_t far = far_, farthest = farthest_;
      PtrInterface* found = nullptr;
      std::uint32_t b = static_cast<std::uint32_t>(bucket_);
      for (; b + 1 < n; ++b) {
        // Bucket b + 1's place in the ring is bucket b + 1 + kFar's.
        PtrInterface*& ring = ringAt(b + 1);
        PtrInterface* const head = ring;
        PtrInterface* ahead = nullptr;
        if (b + kFar + 1 < n) {
          far = map.nextSlotG(far, b + kFar);
          ahead = map.headG(far);
          if (n > kFarSlots && b + kFarthest + 1 < n) {
            farthest = map.nextSlotG(farthest, b + kFarthest);
            map.prefetchSlotG(farthest);
          }
        }
        ring = ahead;
        // A member of a few dozen bytes may straddle two cache lines. An empty bucket
        // asks for the ring's line instead, which costs nothing and needs no branch.
        PtrInterface const* const l = ringAt(b + 1 + lines);
        char const* const p =
            l ? reinterpret_cast<char const*>(l) : reinterpret_cast<char const*>(heads_);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        if constexpr (HashMapPrefetched<Member>) {
          if (PtrInterface* h = ringAt(b + 1 + hook)) {
            Member const* m = member(h);
            m->fwkHmPrefetch();
            if (Member const* after = m->fwkHmNext()) {
              __builtin_prefetch(after);
              __builtin_prefetch(reinterpret_cast<char const*>(after) + 64);
            }
          }
          if (PtrInterface* h = ringAt(b + 1 + next))
            if (Member const* after = member(h)->fwkHmNext()) after->fwkHmPrefetch();
        }
        if (head) {
          found = head;
          break;
        }
      }
      far_ = far, farthest_ = farthest;
      bucket_ = found ? static_cast<int>(b + 1) : -1;
      return found;
    }

    std::uint32_t changeCount_ = 0;
    int bucket_ = -1;
    HashMap const* map_ = nullptr;
    Ptr<M> cur_;
    std::uint32_t far_ = 0, farthest_ = 0;
    PtrInterface* heads_[kFar] = {};
  };
};

}  // namespace Orb
