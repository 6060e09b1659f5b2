// An intrusive queue of counted members, each stamped with an increasing queue key. The
// framework keeps a type's attributes and its derived types in such queues.
//
// A member carries its own link (LinkQueueLink), which the queue finds through its Tag:
//
//   struct FooQ { static Orb::LinkQueueLink<unsigned, Foo>& link(Foo& f) { return f.fooQLink; } };
//   Orb::LinkQueue<FooQ, unsigned, Foo> q;
//
// so an object may sit in queues of several tags, but in one queue per tag at a time.
// The queue holds one count on every member.
//
// Keys come from a counter that wraps around past the largest Key. They compare in serial
// order (a is not below b when a - b, taken as signed, is not negative), which is right
// as long as the keys in one queue span less than half the key range.
//
// IteratorConst visits the members in queue order and stays valid across any change of
// the queue: it holds a count on its current member (the bookmark) and remembers that
// member's key. If the queue's change counter moved since its last step, the next step
// re-seeks to the first member whose key is not below the bookmarked key, stepping past
// the bookmark itself when it is still queued. So a member removed before the iterator
// reaches it is not visited, a member enqueued meanwhile is, and the current member may
// be removed. The queue must outlive its iterators.
#pragma once

#include <cstdint>
#include <type_traits>

#include "Orb/Assert.h"
#include "Orb/Ptr.h"

namespace Orb {

template <class Key, class T>
struct LinkQueueLink {
  T* next = nullptr;
  Key key = 0;
  void const* queue = nullptr;  // the queue holding the member, null when in none
};

template <class Tag, class Key, class T>
class LinkQueue {
  static_assert(std::is_unsigned_v<Key>, "queue keys wrap around: use an unsigned type");

 public:
  explicit LinkQueue(Key firstKey = 0) : nextKey_(firstKey) {}
  ~LinkQueue() { deleteAll(); }
  LinkQueue(LinkQueue const&) = delete;
  LinkQueue& operator=(LinkQueue const&) = delete;

  std::uint32_t members() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Moves on every enqueue, removal and clearing.
  std::uint32_t changeCount() const { return changeCount_; }
  T* head() const { return head_; }
  T* tail() const { return tail_; }
  // The key the next enqueued member gets.
  Key nextKey() const { return nextKey_; }
  bool contains(T const* t) const { return t && link(*t).queue == this; }

  static Key key(T const* t) { return link(*t).key; }
  static T* next(T const* t) { return link(*t).next; }
  static bool keyNotBelow(Key a, Key b) {
    return static_cast<std::make_signed_t<Key>>(static_cast<Key>(a - b)) >= 0;
  }

  // Requires: t is not null and in no queue of this tag. Effects: appends t under the
  // next key and takes a count on it. Cost: constant.
  void enq(T* t) {
    ORB_ASSERT(t != nullptr);
    LinkQueueLink<Key, T>& l = link(*t);
    ORB_ASSERT(l.queue == nullptr);
    t->referencesInc();
    l.next = nullptr;
    l.key = nextKey_++;
    l.queue = this;
    if (tail_)
      link(*tail_).next = t;
    else
      head_ = t;
    tail_ = t;
    ++count_;
    ++changeCount_;
  }

  // Effects: removes the head and hands its count to the result; null when empty.
  Ptr<T> deq() {
    if (!head_) return Ptr<T>();
    T* t = head_;
    unlink(t, nullptr);
    return Ptr<T>::adopt(t);
  }

  // Effects: removes t and releases the queue's count on it; false (and nothing changes)
  // when t is not in this queue. Cost: linear in t's position.
  bool del(T* t) {
    if (!contains(t)) return false;
    T* prev = nullptr;
    for (T* m = head_; m != t; m = next(m)) prev = m;
    unlink(t, prev);
    t->referencesDec();
    return true;
  }

  // Effects: removes every member, releasing each.
  void deleteAll() {
    T* m = head_;
    head_ = tail_ = nullptr;
    count_ = 0;
    ++changeCount_;
    while (m) {
      LinkQueueLink<Key, T>& l = link(*m);
      T* n = l.next;
      l.next = nullptr;
      l.queue = nullptr;
      m->referencesDec();
      m = n;
    }
  }

  class IteratorConst {
   public:
    explicit IteratorConst(LinkQueue const& q)
        : q_(&q), changeCount_(q.changeCount()), cur_(q.head()) {
      if (cur_) key_ = key(cur_.ptr());
    }

    bool done() const { return !cur_; }
    T* ptr() const { return cur_.ptr(); }
    T* operator->() const { return cur_.ptr(); }
    T& operator*() const { return *cur_; }

    // Requires: not done.
    IteratorConst& operator++() {
      ORB_ASSERT(cur_);
      T* n;
      if (q_->changeCount() == changeCount_) {
        n = next(cur_.ptr());
      } else {
        changeCount_ = q_->changeCount();
        n = q_->head();
        while (n && !keyNotBelow(key(n), key_)) n = next(n);
        if (n == cur_.ptr() && key(n) == key_) n = next(n);
      }
      cur_ = Ptr<T>(n);
      if (n) key_ = key(n);
      return *this;
    }

   private:
    LinkQueue const* q_;
    std::uint32_t changeCount_;
    Ptr<T> cur_;
    Key key_ = 0;
  };

 private:
  static LinkQueueLink<Key, T>& link(T const& t) { return Tag::link(const_cast<T&>(t)); }

  void unlink(T* t, T* prev) {
    LinkQueueLink<Key, T>& l = link(*t);
    if (prev)
      link(*prev).next = l.next;
    else
      head_ = l.next;
    if (tail_ == t) tail_ = prev;
    l.next = nullptr;
    l.queue = nullptr;
    --count_;
    ++changeCount_;
  }

  T* head_ = nullptr;
  T* tail_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t changeCount_ = 0;
  Key nextKey_;
};

}  // namespace Orb
