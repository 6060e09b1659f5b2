// The dispatch procedure every notifying mutator runs once its change is stored.
//
// Requires: the change is complete. Effects: calls handler(args...) on each member of
// the list as it stood when the call began, in list order, holding a count on each for
// the whole call. A notifiee attached meanwhile is not called; one that only the
// snapshot still holds (released by an earlier handler) is skipped; one detached but
// alive elsewhere is still called. Throws: a handler's exception goes to that notifiee's
// onNotificationException(id) and the dispatch goes on; an exception thrown by
// onNotificationException leaves the call after every count is released. A stream
// adapter's reactor hearing of its own adapter's update is not called: the dispatch ends
// the adapter's applying state in its place (NotifieeConstBase::echoEnded).
// Cost: no heap allocation for up to eight notifiees.
//
// The rule every mutator of the Cli entities follows. A handler may do anything to the
// entity: drop its last reference (a strong notifiee that owns it detaches), remove other
// entries, call the same mutator again. So a mutator that still needs its entity after a
// dispatch (a bulk removal going on to the next entry, anything that reads the entity's
// maps, ring or counters after notifying) holds the entity with an EntityHold for its
// whole run, and the entity then dies as the mutator returns, not under it. Every other
// mutator finishes its own work, including what it returns, before its last dispatch and
// touches nothing of the entity afterwards. The dispatch itself reads the notifiee list
// only to take its snapshot, so an entity that dies in a handler does not harm it.
#pragma once

#include "Orb/Exception.h"
#include "Orb/ListRaw.h"
#include "Orb/Ptr.h"
#include "Orb/Types.h"

namespace Cli {

// A count on entity e for as long as a mutator runs (see the rule above).
template <class E>
class EntityHold {
 public:
  explicit EntityHold(E const* e) : e_(e) {}

 private:
  Orb::Ptr<E const> e_;
};

// One notifiee's call of a dispatch; the caller holds a count on it.
template <class N, class M, class... Args>
void callNotifiee(N* n, Orb::AttributeId id, M handler, Args const&... args) {
  try {
    Orb::Expect guard(0);
    (n->*handler)(args...);
  } catch (...) {
    n->onNotificationException(id);
  }
}

// One notifiee's call of a dispatch, holding a count on it.
template <class N, class M, class... Args>
void dispatchTo(N* n, Orb::AttributeId id, M handler, Args const&... args) {
  Orb::Ptr<N> const hold(n);
  callNotifiee(n, id, handler, args...);
}

// The dispatch over a snapshot of the whole list. Out of line: the registers and frame it
// needs would otherwise be set up on the short paths below too, which every change runs.
template <class N, class M, class... Args>
[[gnu::noinline]] void dispatchSnapshot(Orb::ListRaw<N> const& list, Orb::AttributeId id,
                                        M handler, Args const&... args) {
  Orb::SnapshotIterator<N> it(list);
  while (!it.done()) {
    N* n = it.current();
    if (!n->echoEnded(id)) callNotifiee(n, id, handler, args...);
    it.advance();
    while (!it.done() && it.current()->references() == 1) it.advance();
  }
}

template <class N, class M, class... Args>
void dispatchNotification(Orb::ListRaw<N> const& list, Orb::AttributeId id, M handler,
                          Args const&... args) {
  if (list.empty()) return;
  N* const n = list.first();
  if (list.members() == 1) {
    // The snapshot of a list of one (an entity with only its stream adapter, the usual
    // case on a writer) is a count on that one.
    if (!n->echoEnded(id)) dispatchTo(n, id, handler, args...);
    return;
  }
  if (list.members() == 2 && n->echoEnded(id)) {
    // A copy's update with one observer besides the adapter that applies it: the first
    // is passed over before anything runs, so the snapshot would be a count on the
    // second alone (which it skips when that count would be its only one).
    N* const second = Orb::ListRaw<N>::next(n);
    if (second->references() != 0) dispatchTo(second, id, handler, args...);
    return;
  }
  dispatchSnapshot(list, id, handler, args...);
}

}  // namespace Cli
