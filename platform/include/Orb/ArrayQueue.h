// A fixed ring of N slots used as a queue: entries join after the newest and leave from
// the oldest, and each is addressed by its slot number, which does not change while the
// entry is in the ring. Storage is inline; nothing is allocated as entries come and go.
//
// State: the slots, `head` (slot of the oldest entry), `members` (0..N) and a change
// counter. The entries occupy the run head, head+1, ... (modulo N) of `members` slots.
// Every slot outside that run holds the default Entry: a freed slot is reset at once,
// so whatever a removed entry holds (shared strings) is released immediately. An empty
// ring still has a head; clearing leaves it where it is.
//
// Index is the slot-number type: it is built from an integer and must refuse anything
// outside 0..N-1 (that refusal is the ring's error for a bad slot number), and reads
// back with value(). An Index holding a larger value (made by unchecked arithmetic) is
// never occupied.
//
// Iterators hold the ring and a slot, not a position in a sequence: they survive any
// change of the ring. Each step moves to the next occupied slot in slot order; a step
// from the newest slot ends the iteration. A run blanked in the middle by _memberDel is
// still visited (the blanked slot yields the default Entry). A step from a slot that is
// no longer occupied lands on the oldest entry: right when that slot left from the
// oldest end, but when it left from the newest end (an iterator standing on the newest
// entry while it is removed) the walk starts over from the oldest entry.
//
// The ring's primitives (append, prepend, replace, remove, clear, resize) are here; the
// owner decides where an entry may go and sends every notification.
//
// Re-entrance: no operation calls an observer. The only code not its own that one runs is
// an entry's destructor, as a slot is reset, and the ring
// is consistent by then. A map lives inside its owner, so an owner whose operation tells
// observers of a change and then goes on using the ring must keep itself alive across the
// telling.
#pragma once

#include <cstdint>
#include <utility>

#include "Orb/Assert.h"
#include "Orb/Exception.h"

namespace Orb {

namespace CollUtil {
inline std::int64_t orbS64Value(std::int64_t v) { return v; }
template <class I>
requires requires(I const& i) { i.value(); }
std::int64_t orbS64Value(I const& i) { return static_cast<std::int64_t>(i.value()); }
}  // namespace CollUtil

// The base of the framework's by-value collections.
template <class Entry>
class BaseRefCollection {
 public:
  virtual ~BaseRefCollection() = default;

 protected:
  BaseRefCollection() = default;
  BaseRefCollection(BaseRefCollection const&) = default;
  BaseRefCollection& operator=(BaseRefCollection const&) = default;
};

// Overwrite would make a full ring drop its oldest entry on appending. Nothing needs
// that, so only the bounded ring (false: appending to a full ring fails) is built.
template <class Entry, class Index, std::uint32_t N, bool Overwrite>
class ArrayQueueStack : public BaseRefCollection<Entry> {
  static_assert(!Overwrite, "only the bounded ring is built");
  static_assert(N > 0, "a ring needs a slot");

 public:
  static constexpr std::uint32_t kSlots = N;

  class IteratorConst;
  class Iterator;

  ArrayQueueStack() = default;

  // Observers. Cost: constant.
  Index head() const { return Index(head_); }
  std::uint32_t members() const { return members_; }
  bool empty() const { return members_ == 0; }
  bool full() const { return members_ == N; }
  // Moves with every change of the entries; resizing does not move it.
  std::uint32_t changeCount() const { return changeCount_; }
  // The slot after the newest entry; the head when the ring is empty or full.
  Index tail() const { return Index(slotAt(members_)); }
  // Requires: the ring is not empty (asserted).
  Index newest() const {
    ORB_ASSERT(members_ != 0);
    return Index(slotAt(members_ - 1));
  }
  // The slot an entry placed before the oldest one would take.
  Index beforeHead() const { return Index(head_ == 0 ? N - 1 : head_ - 1); }
  // Whether slot i lies in the occupied run. A value of N or more is never occupied.
  bool occupied(Index i) const {
    std::uint32_t s = i.value();
    return s < N && members_ != 0 && offsetOf(s) < members_;
  }
  // The entry slot i holds, occupied or not.
  // Requires: i.value() < N (asserted).
  Entry const& at(Index i) const {
    ORB_ASSERT(i.value() < N);
    return slots_[i.value()];
  }

  // Requires: nothing. Effects: i re-validated as a slot number.
  // Throws: the Index type's range error for a value outside 0..N-1.
  static Index checkedIndex(Index i) { return Index(CollUtil::orbS64Value(i)); }

  // Appends a copy of e after the newest entry.
  // Effects: the tail slot holds e; members and the change counter grow by one.
  // Returns: the slot used. Throws: RangeException "ArrayQueueStack full" when members
  // is N; nothing changes then. Cost: one copy of e.
  Index _memberEnq(Entry const& e) {
    if (members_ == N) throwRangeException("ArrayQueueStack full");
    std::uint32_t s = slotAt(members_);
    slots_[s] = e;
    ++members_;
    ++changeCount_;
    return Index(s);
  }

  // Places a copy of e before the oldest entry.
  // Effects: head moves back one slot (0 wraps to N-1) and holds e; members and the
  // change counter grow by one. Returns: the new head.
  // Throws: RangeException "ArrayQueueStack full" when members is N; nothing changes.
  // Cost: one copy of e.
  Index _memberPrepend(Entry const& e) {
    if (members_ == N) throwRangeException("ArrayQueueStack full");
    head_ = head_ == 0 ? N - 1 : head_ - 1;
    slots_[head_] = e;
    ++members_;
    ++changeCount_;
    return Index(head_);
  }

  // Replaces the entry of an occupied slot with a copy of e.
  // Requires: occupied(i) (asserted). Effects: slot i holds e; the change counter
  // grows by one. Throws: nothing of its own. Cost: one copy of e.
  void _memberIs(Index i, Entry const& e) {
    ORB_ASSERT(occupied(i));
    slots_[i.value()] = e;
    ++changeCount_;
  }

  // Moves the head of an empty ring.
  // Requires: the ring is empty (asserted), i.value() < N (asserted).
  // Effects: head is i. Throws: nothing. Cost: constant.
  void headIs(Index i) {
    ORB_ASSERT(members_ == 0);
    ORB_ASSERT(i.value() < N);
    head_ = i.value();
  }

  // Removes the oldest entry.
  // Requires: nothing. Effects: with no entry, none. Otherwise the head slot is reset
  // to the default Entry, head advances (N-1 wraps to 0), members falls by one and the
  // change counter grows by one. Returns: the removed entry, or the default Entry.
  // Throws: nothing. Cost: constant.
  Entry _memberDelIndexOne() {
    if (members_ == 0) return Entry();
    Entry e = take(head_);
    head_ = slotAt(1);
    --members_;
    ++changeCount_;
    return e;
  }

  // Removes the entry of slot i.
  // Requires: nothing. Effects:
  //   - i the head: as _memberDelIndexOne();
  //   - i the newest: the slot is reset, members falls by one, the change counter grows;
  //   - i inside the run: the slot is reset and the change counter grows, unless it
  //     already held the default Entry (then nothing changes). head and members stay:
  //     the run keeps a blank slot until it is overwritten or reached from an end;
  //   - i not occupied (any value of N or more included): nothing.
  // Returns: the entry slot i held, or the default Entry when i is not occupied.
  // Throws: nothing. Cost: constant.
  Entry _memberDel(Index i) {
    if (!occupied(i)) return Entry();
    std::uint32_t s = i.value();
    if (s == head_) return _memberDelIndexOne();
    if (s == slotAt(members_ - 1)) {
      Entry e = take(s);
      --members_;
      ++changeCount_;
      return e;
    }
    Entry e = slots_[s];
    if (e != Entry()) {
      slots_[s] = Entry();
      ++changeCount_;
    }
    return e;
  }

  // Removes every entry.
  // Requires: nothing. Effects: with no entry, none. Otherwise every occupied slot is
  // reset (across the wrap from N-1 to 0), members becomes 0 and the change counter
  // grows by one; head keeps its value. Throws: nothing. Cost: linear in members.
  void _memberDelAll() {
    if (members_ == 0) return;
    resetRun(0, members_);
    members_ = 0;
    ++changeCount_;
  }

  // Resizes the run that starts at head to n entries.
  // Requires: nothing. Effects: members is n; every slot outside the new run is reset
  // (none for n == N, all N for n == 0), slots inside it keep what they hold. The
  // change counter does not move. Throws: RangeException "bad size" for n above N;
  // nothing changes then. Cost: linear in N - n.
  void membersIs(std::uint32_t n) {
    if (n > N) throwRangeException("bad size");
    members_ = n;
    resetRun(n, N - n);
  }

  // Moves the run to start at h and resizes it to n entries, as membersIs(n) after
  // moving head to h.
  // Requires: nothing. Throws: the Index type's range error for h outside 0..N-1,
  // RangeException "bad size" for n above N; both are checked before anything changes.
  // Cost: linear in N - n.
  void positionIs(Index h, std::uint32_t n) {
    std::uint32_t s = checkedIndex(h).value();
    if (n > N) throwRangeException("bad size");
    head_ = s;
    membersIs(n);
  }

 private:
  // The slot k places after head.
  std::uint32_t slotAt(std::uint32_t k) const { return (head_ + k) % N; }
  // How many places slot s lies after head.
  std::uint32_t offsetOf(std::uint32_t s) const { return (s + N - head_) % N; }
  Entry take(std::uint32_t s) {
    Entry e = std::move(slots_[s]);
    slots_[s] = Entry();
    return e;
  }
  // Resets count slots starting k places after head.
  void resetRun(std::uint32_t k, std::uint32_t count) {
    for (std::uint32_t j = 0; j < count; ++j) slots_[slotAt(k + j)] = Entry();
  }

  Entry slots_[N];
  std::uint32_t head_ = 0;
  std::uint32_t members_ = 0;
  std::uint32_t changeCount_ = 0;
};

// Walks the occupied slots from a start slot to the newest one.
template <class Entry, class Index, std::uint32_t N, bool Overwrite>
class ArrayQueueStack<Entry, Index, N, Overwrite>::IteratorConst {
 public:
  using Ring = ArrayQueueStack;

  // At the oldest entry, or at the end when the ring is empty.
  // Requires: nothing. Throws: nothing. Cost: constant.
  explicit IteratorConst(Ring const& r) : ring_(&r), slot_(r.members_ ? int(r.head_) : kEnd) {}
  // At slot startK when it is occupied, at the end otherwise.
  // Requires: 0 <= startK <= N+1 (asserted: a start beyond that is a programming error).
  // startK is an integer or an Index. Throws: nothing. Cost: constant.
  template <class K>
  IteratorConst(Ring const& r, K const& startK) : ring_(&r), slot_(kEnd) {
    // clang-format off
    ORB_ASSERT_AT(CollUtil::orbS64Value(startK)>=0 && CollUtil::orbS64Value(startK)<=N+1,
                  "/usr/include/Orb/ArrayQueue", 440);
    // clang-format on
    std::int64_t k = CollUtil::orbS64Value(startK);
    if (k < std::int64_t{N} && r.occupied(Index(k))) slot_ = int(k);
  }

  bool done() const { return slot_ == kEnd; }
  // Requires: !done() (asserted).
  Index index() const {
    ORB_ASSERT(!done());
    return Index(slot_);
  }
  Entry const& operator*() const {
    ORB_ASSERT(!done());
    return ring_->slots_[slot_];
  }
  Entry const* operator->() const { return &**this; }

  // Effects: at the end, none. From the newest slot, to the end. Otherwise to the next
  // occupied slot; when the ring changed and the following slot is free, the slots
  // after it are searched in order, and the end is reached after N of them.
  // Cost: constant, or linear in N after a change of the ring.
  void incr() {
    if (done()) return;
    Ring const& r = *ring_;
    if (r.members_ != 0 && std::uint32_t(slot_) == r.slotAt(r.members_ - 1)) {
      slot_ = kEnd;
      return;
    }
    std::uint32_t s = std::uint32_t(slot_);
    for (std::uint32_t steps = 0; steps < N; ++steps) {
      s = (s + 1) % N;
      if (r.members_ != 0 && r.offsetOf(s) < r.members_) {
        slot_ = int(s);
        return;
      }
    }
    slot_ = kEnd;
  }
  IteratorConst& operator++() {
    incr();
    return *this;
  }

 protected:
  static constexpr int kEnd = -1;
  Ring const* ring_;
  int slot_;
};

// The same walk over a ring the holder may change.
template <class Entry, class Index, std::uint32_t N, bool Overwrite>
class ArrayQueueStack<Entry, Index, N, Overwrite>::Iterator : public IteratorConst {
 public:
  using Ring = ArrayQueueStack;

  explicit Iterator(Ring& r) : IteratorConst(r) {}
  template <class K>
  Iterator(Ring& r, K const& startK) : IteratorConst(r, startK) {}

  Iterator& operator++() {
    this->incr();
    return *this;
  }
};

// The queue face of the ring: the bounded ArrayQueueStack under its queue name.
template <class Entry, class Index, std::uint32_t N>
class ArrayQueue : public ArrayQueueStack<Entry, Index, N, false> {
 public:
  ArrayQueue() = default;
};

}  // namespace Orb
