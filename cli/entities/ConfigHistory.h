// Cli::ConfigHistory: the history of configuration changes. It keeps a count of history
// events, the time the running configuration last changed, and the last events in a
// table of 128 slots used as a queue, oldest first (historyEventTable).
//
// Settings compare first: an unchanged value notifies nobody. historyEventTableMetadata
// (the table's head and member count) is the exception: every call notifies. Table
// changes notify onHistoryEventTable(slot); removals notify only when something went.
// A change is complete before any observer hears of it. A refused change (full table,
// a slot outside the queue, a bad index or size) throws and changes nothing.
//
// HistoryEventTableMetadata is defined in cli/values/HistoryEventTableMetadata.h;
// include it to read or set the metadata.
#pragma once

#include <cstdint>

#include "Orb/ArrayQueue.h"
#include "Orb/String.h"
#include "Orb/Types.h"
#include "cli/entities/EntityBase.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

class ConfigHistory : public EntityBase<ConfigHistory> {
 public:
  class NotifieeConst;
  class Notifiee;
  class _Type;       // cli/types/Types.h
  class GenericIf_;  // cli/reflect/ConfigHistoryGenericIf.h
  class OrbNboAttrLogSa;  // cli/stream/ConfigHistoryStream.h
  class HistoryEventTableMetadata;

  static constexpr std::uint32_t kHistoryEventTableSlots = 128;
  using HistoryEventTable = Orb::ArrayQueueStack<HistoryEventTableEntry, HistoryEventTableIndex,
                                                 kHistoryEventTableSlots, false>;
  using HistoryEventTableIteratorConst = HistoryEventTable::IteratorConst;
  using HistoryEventTableIterator = HistoryEventTable::Iterator;

  explicit ConfigHistory(Orb::Name name);
  ~ConfigHistory() override;

  std::uint32_t historyEventCount() const { return historyEventCount_; }
  Orb::Seconds runningConfigLastChanged() const { return runningConfigLastChanged_; }
  HistoryEventTableMetadata historyEventTableMetadata() const;
  // A copy of what slot i holds, occupied or not; the default entry for an index
  // above 127.
  HistoryEventTableEntry historyEventTable(HistoryEventTableIndex i) const;
  // The table itself, for its member count, change counter and occupancy.
  HistoryEventTable const& historyEventTable() const { return historyEventTable_; }
  HistoryEventTableIteratorConst historyEventTableIteratorConst() const {
    return HistoryEventTableIteratorConst(historyEventTable_);
  }
  HistoryEventTableIterator historyEventTableIterator() {
    return HistoryEventTableIterator(historyEventTable_);
  }
  // At slot startK when it is occupied, at the end otherwise; startK (an integer or an
  // index) must lie in 0..129 (asserted).
  template <class K>
  HistoryEventTableIteratorConst historyEventTableIteratorConst(K const& startK) const {
    return HistoryEventTableIteratorConst(historyEventTable_, startK);
  }
  template <class K>
  HistoryEventTableIterator historyEventTableIterator(K const& startK) {
    return HistoryEventTableIterator(historyEventTable_, startK);
  }

  void historyEventCountIs(std::uint32_t v);
  // Compared as a double: a time that is not a number always counts as a change.
  void runningConfigLastChangedIs(Orb::Seconds const& v);

  // Moves the table's head to m.head() and resizes it to m.members() entries; slots
  // left outside the new run are reset. Notifies on every call, changed or not.
  // Throws the index range error for a head above 127 and "bad size" for more than 128
  // members, both before anything changes.
  void historyEventTableMetadataIs(HistoryEventTableMetadata const& m);

  // Appends e after the newest entry and notifies its slot.
  // Throws "ArrayQueueStack full" when the table holds 128 entries.
  void historyEventTableEnq(HistoryEventTableEntry const& e);
  // Removes and returns the oldest entry, notifying its slot; on an empty table returns
  // the default entry and notifies nobody.
  HistoryEventTableEntry historyEventTableDeq();
  // Stores e in slot i: in place when i is occupied, appended when i is the tail,
  // prepended when i is the slot before the head (an empty table starts at i). Setting
  // an equal entry into a slot numbered below the member count changes and notifies
  // nothing. Throws the index range error for an index above 127, "ArrayQueueStack
  // full" at the tail of a full table and "outside of queue" for any other slot.
  void historyEventTableIs(HistoryEventTableIndex i, HistoryEventTableEntry const& e);
  // Removes the entry of slot i and returns it, notifying i. Nothing removed (a free
  // slot, or a middle slot already blank): the default entry, nobody notified.
  HistoryEventTableEntry historyEventTableDel(HistoryEventTableIndex i);
  // As historyEventTableDel of the iterator's slot; at its end, the default entry. The
  // iterator stays where it is.
  HistoryEventTableEntry historyEventTableDel(HistoryEventTableIterator& it);
  // Removes every entry, oldest first, notifying each slot.
  void historyEventTableDelAll();
  // Tells every observer that slot i changed.
  void historyEventTableNotify(HistoryEventTableIndex i) const;

  // 260 (historyEventTableMetadata) is in the attribute table but the catalogue does
  // not name it: the framework's answer is returned for it.
  Orb::String8 attributeString(Orb::AttributeId id) const override;

  Orb::ListRaw<NotifieeConst>& notifieeList() const { return notifiees_; }

  static AttrTable attrTable();
  static Orb::OrbType* _fwkType();

 private:
  std::uint32_t historyEventCount_ = 0;
  Orb::Seconds runningConfigLastChanged_ = 0.0;
  HistoryEventTable historyEventTable_;
  mutable Orb::ListRaw<NotifieeConst> notifiees_;
};

// A new ConfigHistory named name, holding its only reference.
Orb::Ptr<ConfigHistory> configHistoryFactory(Orb::Name name);

}  // namespace Cli
