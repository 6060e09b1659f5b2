#include "cli/entities/ConfigHistory.h"

#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/values/HistoryEventTableMetadata.h"

namespace Cli {

namespace {
constexpr Orb::AttributeId kHistoryEventCountId = 258;
constexpr Orb::AttributeId kRunningConfigLastChangedId = 259;
constexpr Orb::AttributeId kHistoryEventTableMetadataId = 260;
constexpr Orb::AttributeId kHistoryEventTableId = 261;

constexpr AttrDesc kConfigHistoryAttrs[] = {
    {kHistoryEventCountId, "historyEventCount", AttrKind::Setting, &fwkTypeOf<std::uint32_t>},
    {kRunningConfigLastChangedId, "runningConfigLastChanged", AttrKind::Setting,
     &fwkTypeOf<double>},
    {kHistoryEventTableMetadataId, "historyEventTableMetadata", AttrKind::Metadata},
    {kHistoryEventTableId, "historyEventTable", AttrKind::Queue, &fwkTypeOf<HistoryEventTableEntry>,
     &fwkTypeOf<HistoryEventTableIndex>},
};

// onHistoryEventTable is overloaded (the keyless form is the framework's); dispatch
// always calls the one taking the slot.
constexpr void (ConfigHistory::NotifieeConst::*kOnHistoryEventTable)(HistoryEventTableIndex) =
    &ConfigHistory::NotifieeConst::onHistoryEventTable;
}  // namespace

AttrTable ConfigHistory::attrTable() { return kConfigHistoryAttrs; }

ConfigHistory::ConfigHistory(Orb::Name name) : EntityBase(std::move(name)) {}

// The notifiee list is the last member, so it is emptied (telling nobody) before the
// table releases its entries.
ConfigHistory::~ConfigHistory() = default;

Orb::String8 ConfigHistory::attributeString(Orb::AttributeId id) const {
  if (id == kHistoryEventTableMetadataId) return Orb::Entity::attributeString(id);
  return EntityBase::attributeString(id);
}

ConfigHistory::HistoryEventTableMetadata ConfigHistory::historyEventTableMetadata() const {
  return HistoryEventTableMetadata(historyEventTable_.head().value(), historyEventTable_.members());
}

HistoryEventTableEntry ConfigHistory::historyEventTable(HistoryEventTableIndex i) const {
  if (i.value() >= kHistoryEventTableSlots) return HistoryEventTableEntry();
  return historyEventTable_.at(i);
}

void ConfigHistory::historyEventCountIs(std::uint32_t v) {
  settingIs(historyEventCount_, v, kHistoryEventCountId, &NotifieeConst::onHistoryEventCount);
}

void ConfigHistory::runningConfigLastChangedIs(Orb::Seconds const& v) {
  settingIs(runningConfigLastChanged_, v, kRunningConfigLastChangedId,
            &NotifieeConst::onRunningConfigLastChanged);
}

void ConfigHistory::historyEventTableMetadataIs(HistoryEventTableMetadata const& m) {
  // The whole head is checked, not only its low byte: a head of 256 or more names no
  // slot and is refused rather than reduced. positionIs checks the size too before it
  // moves anything, so a refused call leaves the table as it was.
  historyEventTable_.positionIs(HistoryEventTableIndex(std::int64_t{m.head()}), m.members());
  dispatchNotification(notifiees_, kHistoryEventTableMetadataId,
                       &NotifieeConst::onHistoryEventTableMetadata);
}

void ConfigHistory::historyEventTableEnq(HistoryEventTableEntry const& e) {
  HistoryEventTableIndex slot = historyEventTable_._memberEnq(e);
  historyEventTableNotify(slot);
}

HistoryEventTableEntry ConfigHistory::historyEventTableDeq() {
  if (historyEventTable_.empty()) return HistoryEventTableEntry();
  HistoryEventTableIndex old = historyEventTable_.head();
  HistoryEventTableEntry e = historyEventTable_._memberDelIndexOne();
  historyEventTableNotify(old);
  return e;
}

void ConfigHistory::historyEventTableIs(HistoryEventTableIndex i, HistoryEventTableEntry const& e) {
  HistoryEventTable& t = historyEventTable_;
  // The no-op test compares the member count with the slot number, not with the slot's
  // place after the head: an equal entry in an occupied slot numbered at or above the
  // member count is stored and notified again.
  if (t.members() > i.value() && t.at(i) == e) return;
  i = HistoryEventTable::checkedIndex(i);
  if (t.empty()) t.headIs(i);
  if (t.occupied(i)) {
    t._memberIs(i, e);
  } else if (i == t.tail()) {
    t._memberEnq(e);
  } else if (!t.full() && i == t.beforeHead()) {
    t._memberPrepend(e);
  } else {
    Orb::throwRangeException("outside of queue");
  }
  historyEventTableNotify(i);
}

HistoryEventTableEntry ConfigHistory::historyEventTableDel(HistoryEventTableIndex i) {
  std::uint32_t before = historyEventTable_.changeCount();
  HistoryEventTableEntry e = historyEventTable_._memberDel(i);
  if (historyEventTable_.changeCount() == before) return HistoryEventTableEntry();
  historyEventTableNotify(i);
  return e;
}

HistoryEventTableEntry ConfigHistory::historyEventTableDel(HistoryEventTableIterator& it) {
  if (it.done()) return HistoryEventTableEntry();
  return historyEventTableDel(it.index());
}

void ConfigHistory::historyEventTableDelAll() {
  // Always the oldest: every removal then really removes (a blank slot at the head
  // goes too) and the loop ends with the table empty even if an observer removes
  // entries meanwhile. The ring is read after every dispatch: hold the entity.
  EntityHold<ConfigHistory> hold(this);
  while (!historyEventTable_.empty()) historyEventTableDel(historyEventTable_.head());
}

void ConfigHistory::historyEventTableNotify(HistoryEventTableIndex i) const {
  dispatchNotification(notifiees_, kHistoryEventTableId, kOnHistoryEventTable, i);
}

}  // namespace Cli
