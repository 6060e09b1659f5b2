// Cli::ConfigHistory::GenericIf_: the reflective interface of a Cli::ConfigHistory: the
// event count, the time of the last change and the history table (read, write, delete,
// enqueue and dequeue by slot), with change delivery to the interface's own observers
// (see cli/reflect/GenericIfBase.h).
#pragma once

#include <span>

#include "cli/entities/ConfigHistory.h"
#include "cli/notify/ConfigHistoryNotifiee.h"
#include "cli/reflect/GenericIfBase.h"

namespace Cli {

class ConfigHistory::GenericIf_ : public GenericIfOf<ConfigHistory, ConfigHistory::GenericIf_> {
 public:
  class GenericIf_Adapter_;

  GenericIf_(Orb::Ptr<ConfigHistory> const& history, bool isConst)
      : GenericIfOf(history, isConst) {}

  // Reactors, called by the adapter as the entity notifies. The metadata tells no
  // observer: its changes show as changes of the table's slots.
  void onIsNondestructing() { reactSilent(Orb::kIsNondestructingAttrId); }
  void onHistoryEventCount() { reactScalar(258); }
  void onRunningConfigLastChanged() { reactScalar(259); }
  void onHistoryEventTableMetadata() { reactSilent(260); }
  void onHistoryEventTable(HistoryEventTableIndex i) {
    reactKeyed(261, i, historyEventTableSlot());
  }
  void onHistoryEventTable() { onAttribute(261); }

  KeySlot<HistoryEventTableIndex> historyEventTableSlot();

  static std::span<ReflectAttr<ConfigHistory> const> reflectAttrs();
  static std::span<ReactorDesc<GenericIf_> const> reactors();
  // Iteration over historyEventTable (261), oldest slot first.
  static std::span<IterAttr<GenericIf_> const> iterAttrs();
};

class ConfigHistory::GenericIf_::GenericIf_Adapter_
    : public GenericIfAdapterOf<ConfigHistory, GenericIf_> {
 public:
  using GenericIfAdapterOf::GenericIfAdapterOf;

  void onIsNondestructing() override { forward(&GenericIf_::onIsNondestructing); }
  void onHistoryEventCount() override { forward(&GenericIf_::onHistoryEventCount); }
  void onRunningConfigLastChanged() override { forward(&GenericIf_::onRunningConfigLastChanged); }
  void onHistoryEventTableMetadata() override { forward(&GenericIf_::onHistoryEventTableMetadata); }
  void onHistoryEventTable(HistoryEventTableIndex i) override {
    forward(&GenericIf_::onHistoryEventTable, i);
  }
  void onHistoryEventTable() override { forward(&GenericIf_::onHistoryEventTable); }

  KeySlot<HistoryEventTableIndex> historyEventTableSlot() {
    return {&fwkLastHistoryEventTableIndex_, &fwkHistoryEventTablePending_};
  }

 private:
  HistoryEventTableIndex fwkLastHistoryEventTableIndex_;
  unsigned char fwkHistoryEventTablePending_ = 0;
};

}  // namespace Cli
