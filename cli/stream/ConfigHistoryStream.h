// Cli::ConfigHistory::OrbNboAttrLogSa: the stream adapter of a Cli::ConfigHistory. It
// streams isNondestructing, historyEventCount, runningConfigLastChanged and the table's
// metadata; its flow-out's dirty word also has bit 4 for the history table as a whole.
#pragma once

#include <bitset>
#include <span>

#include "cli/entities/ConfigHistory.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/stream/StreamAdapterBase.h"

namespace Cli {

class ConfigHistory::OrbNboAttrLogSa
    : public StreamAdapterOf<ConfigHistory, ConfigHistory::OrbNboAttrLogSa> {
 public:
  class OrbNboAttrLogSaAdapter_;
  class FlowOut;

  OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<ConfigHistory> const& entity, unsigned int n,
                  Orb::Ptr<Out> const& out, Orb::PtrInterface* context)
      : StreamAdapterOf(flags, n, out, context) {
    attach(entity);
  }

  virtual void onIsNondestructing() { onIsNondestructingSend(); }
  virtual void onHistoryEventCount() { sendScalar<&ConfigHistory::historyEventCount>(258); }
  virtual void onRunningConfigLastChanged() {
    sendScalar<&ConfigHistory::runningConfigLastChanged>(259);
  }
  virtual void onHistoryEventTableMetadata() {
    sendScalar<&ConfigHistory::historyEventTableMetadata>(260);
  }
  virtual void onHistoryEventTable(HistoryEventTableIndex index);

  // One slot: its entry, or its removal (deleted). The whole table as a snapshot framed
  // by begin and end markers, resumable at a bookmarked slot: true once it has gone out.
  void orbHandleHistoryEventTableSerializeSing(HistoryEventTableIndex index,
                                               HistoryEventTableEntry const& entry, bool deleted);
  bool orbHandleHistoryEventTableSerializeColl();

  // A received slot, applied; during a snapshot the slot counts as kept.
  void applyHistoryEventTable(HistoryEventTableIndex index, HistoryEventTableEntry const& entry);
  void applyHistoryEventTableDel(HistoryEventTableIndex index);
  // Begin and end of a snapshot of the table replace the whole table: slots the
  // snapshot did not carry are removed at its end.
  void handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                             unsigned int n) override;

  static std::span<StreamStep<OrbNboAttrLogSa> const> streamSteps();

 private:
  // Removes every entry of the copy a snapshot has not carried.
  void dropUncarried(std::bitset<ConfigHistory::kHistoryEventTableSlots> const& carried);
};

class ConfigHistory::OrbNboAttrLogSa::OrbNboAttrLogSaAdapter_
    : public ReactorOf<ConfigHistory, ConfigHistory::OrbNboAttrLogSa> {
 public:
  using ReactorOf::ReactorOf;
  using Sa = ConfigHistory::OrbNboAttrLogSa;

  void onIsNondestructing() override { forward(&Sa::onIsNondestructing); }
  void onHistoryEventCount() override { forward(&Sa::onHistoryEventCount); }
  void onRunningConfigLastChanged() override { forward(&Sa::onRunningConfigLastChanged); }
  void onHistoryEventTableMetadata() override { forward(&Sa::onHistoryEventTableMetadata); }
  void onHistoryEventTable(HistoryEventTableIndex index) override {
    forward(&Sa::onHistoryEventTable, index);
  }
};

class ConfigHistory::OrbNboAttrLogSa::FlowOut : public FlowOutOf<ConfigHistory> {
 public:
  using FlowOutOf::FlowOutOf;

  // The dirty word under the names of its bits.
  class OrbDirtyBitSet0 {
   public:
    explicit OrbDirtyBitSet0(FlowOut& fo) : fo_(fo) {}
    std::uint32_t bits() const { return fo_.dirtyWord().bits(); }
    void orbIsIsNondestructingDirtyIs(bool b) { fo_.dirtyBitIs(0, b); }
    void orbIsHistoryEventCountDirtyIs(bool b) { fo_.dirtyBitIs(1, b); }
    void orbIsRunningConfigLastChangedDirtyIs(bool b) { fo_.dirtyBitIs(2, b); }
    void orbIsHistoryEventTableMetadataDirtyIs(bool b) { fo_.dirtyBitIs(3, b); }
    void orbIsHistoryEventTableDirtyIs(bool b) { fo_.dirtyBitIs(4, b); }

   private:
    FlowOut& fo_;
  };
  OrbDirtyBitSet0 orbDirtyBitSet0() { return OrbDirtyBitSet0(*this); }
};

}  // namespace Cli
