/*
 * Fills the tables that let a ConfigHistory be used by attribute id: two scalars and the event
 * table, a ring addressed by slot index. Reads, writes, enqueue and dequeue of the ring share the
 * row for 261, and iteration over it can start at the beginning or at a given index.
 */
#include "cli/reflect/ConfigHistoryGenericIf.h"

namespace Cli {

namespace {

using GI = ConfigHistory::GenericIf_;
using Index = HistoryEventTableIndex;
using Entry = HistoryEventTableEntry;

// The slot forms of the overloaded table operations.
constexpr ConfigHistory::HistoryEventTable const& (ConfigHistory::*kTable)() const =
    &ConfigHistory::historyEventTable;
// The name without an argument returns the whole ring, as in kTable; the Index parameter in this
// type selects the overload that returns one Entry by value.
constexpr Entry (ConfigHistory::*kSlot)(Index) const = &ConfigHistory::historyEventTable;
constexpr Entry (ConfigHistory::*kSlotDel)(Index) = &ConfigHistory::historyEventTableDel;

constexpr ReflectAttr<ConfigHistory> kAttrs[] = {
    {258, &scalarOp<&ConfigHistory::historyEventCount, &ConfigHistory::historyEventCountIs>},
    {259, &scalarOp<&ConfigHistory::runningConfigLastChanged,
                    &ConfigHistory::runningConfigLastChangedIs>},
    {261, &queueOp<kTable, kSlot, &ConfigHistory::historyEventTableIs, kSlotDel,
                   &ConfigHistory::historyEventTableEnq, &ConfigHistory::historyEventTableDeq>},
};

// Id 260 can only be observed: it has a reactor here but no row in kAttrs or kIters.
constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
    {258, &GI::onHistoryEventCount, nullptr},
    {259, &GI::onRunningConfigLastChanged, nullptr},
    {260, &GI::onHistoryEventTableMetadata, nullptr},
    {261, nullptr, &deliverKeyed<GI, Index, &GI::historyEventTableSlot, &GI::onHistoryEventTable>},
};

using TableIt = ConfigHistory::HistoryEventTableIteratorConst;

// An index above the last slot (made by unchecked sums) is no member: the end.
void* tableIteratorAt(GI const& g, Orb::GenericIf const& key) {
  Index const i = valueOf<Index>(key);
  ConfigHistory const& h = g.entityRef();
  // The slot count itself is already past the end, as slots run from 0 to one less; larger values
  // are brought down to it, so every such key gives the same end position.
  if (i.value() >= ConfigHistory::kHistoryEventTableSlots)
    return new TableIt(h.historyEventTable(), ConfigHistory::kHistoryEventTableSlots);
  return new TableIt(h.historyEventTable(), i);
}

constexpr IterAttr<GI> kIters[] = {
    {261, "orbIndex",
     [](GI const& g) -> void* {
       return new TableIt(g.entityRef().historyEventTableIteratorConst());
     },
     &tableIteratorAt, iterOpsOf<TableIt>()},
};

}  // namespace

std::span<IterAttr<GI> const> ConfigHistory::GenericIf_::iterAttrs() { return kIters; }
std::span<ReflectAttr<ConfigHistory> const> ConfigHistory::GenericIf_::reflectAttrs() {
  return kAttrs;
}
std::span<ReactorDesc<GI> const> ConfigHistory::GenericIf_::reactors() { return kReactors; }

KeySlot<Index> ConfigHistory::GenericIf_::historyEventTableSlot() {
  return adapter()->historyEventTableSlot();
}

}  // namespace Cli
