#include "cli/stream/ConfigHistoryStream.h"

#include <bitset>

namespace Cli {

namespace {
using Sa = ConfigHistory::OrbNboAttrLogSa;
constexpr Orb::AttributeId kTableId = 261;
using Kept = std::bitset<ConfigHistory::kHistoryEventTableSlots>;

// Where a cut snapshot of the table resumes, and the slots it has carried so far: a
// carried slot that changes while the snapshot waits (the change deferred, so no slot
// message goes out) would stay stale in the reader's copy, so such a change starts the
// snapshot over.
struct TableBookmark {
  HistoryEventTableIndex next;
  Kept carried;
};
TableBookmark* tableBookmark(Orb::NboAttrLog::FlowOut* fo) {
  if (!fo) return nullptr;
  auto* s = dynamic_cast<Orb::NboAttrLog::FlowSlot<TableBookmark>*>(fo->bookmark().ptr());
  return s ? &s->value : nullptr;
}

// 261: index and entry; -261: index. Both read whole before anything is applied: an
// index above 127 or an unknown enumerator throws and changes nothing.
void receiveHistoryEventTable(Sa& sa, Orb::NboAttrLog::In& in, unsigned int, bool apply) {
  HistoryEventTableIndex const index(&in, StreamBogon());
  if (in.header().attrId < 0) {
    if (apply)
      sa.applyHistoryEventTableDel(index);
    else
      sa.onHistoryEventTable(index);
    // A removal carries no entry, so reading on would take bytes that do not belong to it.
    return;
  }
  HistoryEventTableEntry const entry(&in, StreamBogon());
  // Without apply the received entry is read but not stored, and the slot's present local state is
  // sent instead.
  if (apply)
    sa.applyHistoryEventTable(index, entry);
  else
    sa.onHistoryEventTable(index);
}

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::isNondestructingIs>},
    {258, &Sa::onHistoryEventCount, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::historyEventCountIs>},
    {259, &Sa::onRunningConfigLastChanged, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::runningConfigLastChangedIs>},
    {260, &Sa::onHistoryEventTableMetadata, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::historyEventTableMetadataIs>},
    {261, nullptr, &Sa::orbHandleHistoryEventTableSerializeColl,
     &onKeyed<Sa, HistoryEventTableIndex, &Sa::onHistoryEventTable>, &receiveHistoryEventTable},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<ConfigHistory>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

void Sa::onHistoryEventTable(HistoryEventTableIndex index) {
  ConfigHistory const* h = entity();
  if (!h) return;
  // An empty slot is reported as a removal; the default entry passed with it is never written.
  bool const present = h->historyEventTable().occupied(index);
  orbHandleHistoryEventTableSerializeSing(
      index, present ? h->historyEventTable(index) : HistoryEventTableEntry(), !present);
}

void Sa::orbHandleHistoryEventTableSerializeSing(HistoryEventTableIndex index,
                                                 HistoryEventTableEntry const& entry,
                                                 bool deleted) {
  if (guard(kTableId) != Guard::Send) return;
  ApplyingCleared cleared(this);
  StreamAttr const& a = streamLayout<ConfigHistory>().at(kTableId);
  if (!sendsNow(kTableId)) {
    if (auto* fo = flowOut()) {
      fo->dirtyBitIs(a.dirtyBit, true);
      if (TableBookmark* b = tableBookmark(fo); b && b->carried.test(index.value()))
        fo->bookmarkIs(nullptr);
    }
    return;
  }
  EncodedSize size;
  writeItem(size, index);
  if (!deleted) writeItem(size, entry);
  Out::Message m = message(deleted ? -kTableId : kTableId, a, size.bytes());
  writeItem(m, index);
  if (!deleted) writeItem(m, entry);
  m.close();
}

bool Sa::orbHandleHistoryEventTableSerializeColl() {
  Guard const g = guard(kTableId);
  if (g != Guard::Send) return g == Guard::Done;
  ConfigHistory const* h = entity();
  if (!h) return true;
  auto* fo = flowOut();
  ConfigHistory::HistoryEventTableIteratorConst it = h->historyEventTableIteratorConst();
  Kept carried;
  if (tableBookmark(fo)) {
    TableBookmark const at = Orb::orbFlowOutBookmarkDeq<TableBookmark>(fo);
    carried = at.carried;
    // A bookmarked slot dequeued meanwhile: what is left lies after it, from the head.
    if (h->historyEventTable().occupied(at.next))
      it = ConfigHistory::HistoryEventTableIteratorConst(h->historyEventTable(), at.next);
  } else if (fo) {
    sendTransactionMarker(kTableId, attrTransactionBegin, 0);
  }
  for (; !it.done(); ++it) {
    orbHandleHistoryEventTableSerializeSing(it.index(), *it, false);
    carried.set(it.index().value());
    if (fo && (fo->isSuspended() || !continueFlowOut())) {
      if (!fo->isSuspended()) ++it;
      if (!it.done()) {
        Orb::orbFlowOutBookmarkEnq(fo, TableBookmark{it.index(), carried});
        return false;
      }
      break;
    }
  }
  if (fo) sendTransactionMarker(kTableId, attrTransactionEnd, 0);
  return true;
}

namespace {
// The slots a snapshot being received has carried so far.
Kept* keptSlots(Orb::NboAttrLog::FlowIn* flowIn) {
  if (!flowIn) return nullptr;
  auto* s = dynamic_cast<Orb::NboAttrLog::FlowSlot<Kept>*>(flowIn->idx().ptr());
  return s ? &s->value : nullptr;
}
}  // namespace

void Sa::applyHistoryEventTable(HistoryEventTableIndex index, HistoryEventTableEntry const& entry) {
  ConfigHistory* h = orbNotifierEntity();
  Kept* kept = nullptr;
  if (auto* d = streamDemuxer()) kept = keptSlots(d->flowIn(entityId()));
  if (kept) {
    // A snapshot that started over after its first run was cut carries slots the copy's
    // stale run may not reach: what it has not carried goes first, as its end would.
    auto const& t = h->historyEventTable();
    bool const fits = t.empty() || t.occupied(index) || index == t.tail() ||
                      (!t.full() && index == t.beforeHead());
    if (!fits) dropUncarried(*kept);
  }
  h->historyEventTableIs(index, entry);
  if (kept) kept->set(index.value());
}

void Sa::dropUncarried(std::bitset<ConfigHistory::kHistoryEventTableSlots> const& carried) {
  ConfigHistory* h = orbNotifierEntity();
  // From the oldest end first, then the newest, as the writer's dequeues went: a
  // removal from the newest end leaves the head where it is, so the other order
  // would leave the copy's head short of the writer's. Whatever is left is blanked.
  constexpr unsigned kSlots = ConfigHistory::kHistoryEventTableSlots;
  auto drop = [&](HistoryEventTableIndex slot) {
    Orb::ApplyingUpdateAnchor applying(this);
    h->historyEventTableDel(slot);
  };
  auto const& t = h->historyEventTable();
  while (!t.empty() && !carried.test(t.head().value())) drop(t.head());
  auto newest = [&] {
    return HistoryEventTableIndex(std::int64_t{(t.tail().value() + kSlots - 1) % kSlots});
  };
  while (!t.empty() && !carried.test(newest().value())) drop(newest());
  for (unsigned i = 0; i < kSlots; ++i) {
    HistoryEventTableIndex const slot(std::int64_t{i});
    if (!carried.test(i) && t.occupied(slot)) drop(slot);
  }
}

void Sa::applyHistoryEventTableDel(HistoryEventTableIndex index) {
  // The slot's kept bit needs no clearing: the end of a snapshot skips empty slots whether or not
  // they are marked.
  orbNotifierEntity()->historyEventTableDel(index);
}

void Sa::handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type, unsigned int n) {
  Orb::NboAttrLog::Demuxer* d = streamDemuxer();
  ConfigHistory* h = orbNotifierEntity();
  if (id == kTableId && d && h) {
    Orb::NboAttrLog::FlowIn* flowIn = d->flowIn(entityId());
    if (type == attrTransactionBegin && !isSyncModeChanging()) {
      if (!flowIn) flowIn = d->flowInIs(entityId());
      flowIn->aidIs(kTableId);
      flowIn->idxIs(Orb::make<Orb::NboAttrLog::FlowSlot<Kept>>(Kept()));
    } else if (Kept* kept = keptSlots(flowIn); kept && type != attrTransactionBegin) {
      Kept const carried = *kept;
      flowIn->idxIs(nullptr);
      if (type == attrTransactionEnd) {
        dropUncarried(carried);
      }
      if (!flowIn->iter()) d->flowInDel(entityId());
    }
  }
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
