#include "cli/stream/ConfigHistoryStream.h"

#include <bitset>

namespace Cli {

namespace {
using Sa = ConfigHistory::OrbNboAttrLogSa;
constexpr Orb::AttributeId kTableId = 261;

// 261: index and entry; -261: index. Both read whole before anything is applied: an
// index above 127 or an unknown enumerator throws and changes nothing.
void receiveHistoryEventTable(Sa& sa, Orb::NboAttrLog::In& in, unsigned int, bool apply) {
  HistoryEventTableIndex const index(&in, StreamBogon());
  if (in.header().attrId < 0) {
    if (apply)
      sa.applyHistoryEventTableDel(index);
    else
      sa.onHistoryEventTable(index);
    return;
  }
  HistoryEventTableEntry const entry(&in, StreamBogon());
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
    if (auto* fo = flowOut()) fo->dirtyBitIs(a.dirtyBit, true);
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
  if (fo && fo->bookmark()) {
    it = ConfigHistory::HistoryEventTableIteratorConst(
        h->historyEventTable(), Orb::orbFlowOutBookmarkDeq<HistoryEventTableIndex>(fo));
  } else if (fo) {
    sendTransactionMarker(kTableId, attrTransactionBegin, 0);
  }
  for (; !it.done(); ++it) {
    orbHandleHistoryEventTableSerializeSing(it.index(), *it, false);
    if (fo && (fo->isSuspended() || !continueFlowOut())) {
      if (!fo->isSuspended()) ++it;
      if (!it.done()) {
        Orb::orbFlowOutBookmarkEnq(fo, it.index());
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
using Kept = std::bitset<ConfigHistory::kHistoryEventTableSlots>;
Kept* keptSlots(Orb::NboAttrLog::FlowIn* flowIn) {
  if (!flowIn) return nullptr;
  auto* s = dynamic_cast<Orb::NboAttrLog::FlowSlot<Kept>*>(flowIn->idx().ptr());
  return s ? &s->value : nullptr;
}
}  // namespace

void Sa::applyHistoryEventTable(HistoryEventTableIndex index, HistoryEventTableEntry const& entry) {
  orbNotifierEntity()->historyEventTableIs(index, entry);
  if (auto* d = streamDemuxer())
    if (Kept* kept = keptSlots(d->flowIn(entityId()))) kept->set(index.value());
}

void Sa::applyHistoryEventTableDel(HistoryEventTableIndex index) {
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
        for (unsigned i = 0; i < ConfigHistory::kHistoryEventTableSlots; ++i) {
          HistoryEventTableIndex const slot(std::int64_t{i});
          if (carried.test(i) || !h->historyEventTable().occupied(slot)) continue;
          Orb::ApplyingUpdateAnchor applying(this);
          h->historyEventTableDel(slot);
        }
      }
      if (!flowIn->iter()) d->flowInDel(entityId());
    }
  }
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
