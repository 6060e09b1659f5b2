// The notifiee list of an entity: intrusive, singly linked, owning nothing.
//
// Links live in the members (PtrInterface::NotifieeConst::fwkNext). The change counter
// moves on every insertion, removal and clearing, so a walker can tell that the list
// changed under it. Dispatch never walks the list itself: it takes a SnapshotIterator,
// which holds a count on every member for the length of one notification.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "Orb/Assert.h"
#include "Orb/Notifiee.h"

namespace Orb {

class ListRawGeneric {
 public:
  using Member = PtrInterface::NotifieeConst;

  std::uint32_t changeCount() const { return changeCount_; }
  std::uint32_t members() const { return count_; }
  bool empty() const { return count_ == 0; }
  Member* firstG() const { return first_; }
  Member* lastG() const { return last_; }

  void pushFrontG(Member* m);
  void pushBackG(Member* m);
  // Unlinks m if it is a member; returns whether it was. m's own link is left as is.
  bool removeG(Member* m);
  // Empties the list without telling anyone, as the notifier dies: every link from the
  // head on is cleared, and so is each member's notifier. Only weak notifiees can still
  // be members then (a strong one would have kept the notifier alive), and a weak one
  // must not keep a pointer to a notifier that is gone.
  void deleteAll();
  bool contains(Member const* m) const;

 protected:
  ListRawGeneric() = default;
  ~ListRawGeneric() = default;

 private:
  std::uint32_t changeCount_ = 0;
  std::uint32_t count_ = 0;
  Member* first_ = nullptr;
  Member* last_ = nullptr;
};

template <class T>
class ListRaw : public ListRawGeneric {
 public:
  ListRaw() = default;
  ListRaw(ListRaw const&) = delete;
  ListRaw& operator=(ListRaw const&) = delete;
  ~ListRaw() { deleteAll(); }

  T* first() const { return static_cast<T*>(firstG()); }
  T* last() const { return static_cast<T*>(lastG()); }
  static T* next(T const* m) { return static_cast<T*>(m->fwkNext()); }
};

// A counted copy of a list's members in list order, positioned at the first one.
// Up to kInline members are held without touching the heap.
template <class T>
class SnapshotIterator {
 public:
  static constexpr std::uint32_t kInline = 8;

  explicit SnapshotIterator(ListRaw<T> const& list) {
    size_ = list.members();
    items_ = size_ <= kInline ? inline_ : new T*[size_];
    std::uint32_t i = 0;
    for (T* m = list.first(); m && i < size_; m = ListRaw<T>::next(m)) {
      m->referencesInc();
      items_[i++] = m;
    }
    size_ = i;
  }
  ~SnapshotIterator() {
    for (std::uint32_t i = pos_; i < size_; ++i) items_[i]->referencesDec();
    if (items_ != inline_) delete[] items_;
  }
  SnapshotIterator(SnapshotIterator const&) = delete;
  SnapshotIterator& operator=(SnapshotIterator const&) = delete;

  bool done() const { return pos_ >= size_; }
  T* current() const { return items_[pos_]; }
  // Releases the snapshot's count on the current entry and moves on.
  void advance() {
    T* m = items_[pos_++];
    m->referencesDec();
  }
  std::uint32_t size() const { return size_; }

 private:
  T* inline_[kInline];
  T** items_;
  std::uint32_t size_ = 0;
  std::uint32_t pos_ = 0;
};

}  // namespace Orb
