// The dispatch procedure every notifying mutator runs once its change is stored.
//
// Requires: the change is complete. Effects: calls handler(args...) on each member of
// the list as it stood when the call began, in list order, holding a count on each for
// the whole call. A notifiee attached meanwhile is not called; one that only the
// snapshot still holds (released by an earlier handler) is skipped; one detached but
// alive elsewhere is still called. Throws: a handler's exception goes to that notifiee's
// onNotificationException(id) and the dispatch goes on; an exception thrown by
// onNotificationException leaves the call after every count is released.
// Cost: no heap allocation for up to eight notifiees.
#pragma once

#include "Orb/Exception.h"
#include "Orb/ListRaw.h"
#include "Orb/Types.h"

namespace Cli {

template <class N, class M, class... Args>
void dispatchNotification(Orb::ListRaw<N> const& list, Orb::AttributeId id, M handler,
                          Args const&... args) {
  if (list.empty()) return;
  Orb::SnapshotIterator<N> it(list);
  while (!it.done()) {
    N* n = it.current();
    try {
      Orb::Expect guard(0);
      (n->*handler)(args...);
    } catch (...) {
      n->onNotificationException(id);
    }
    it.advance();
    while (!it.done() && it.current()->references() == 1) it.advance();
  }
}

}  // namespace Cli
