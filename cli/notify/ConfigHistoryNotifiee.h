// Observers of Cli::ConfigHistory. Override the handlers you need; every handler does
// nothing by default. onHistoryEventTable(index) receives the slot that changed.
#pragma once

#include "cli/entities/ConfigHistory.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class ConfigHistory::NotifieeConst : public NotifieeConstBase<ConfigHistory> {
 public:
  virtual void onHistoryEventCount() {}
  virtual void onRunningConfigLastChanged() {}
  virtual void onHistoryEventTableMetadata() {}
  virtual void onHistoryEventTable(HistoryEventTableIndex) {}
  // Part of the interface for framework-driven notification; the entity never calls
  // these two.
  virtual void onHistoryEventTableorbImmediate() {}
  virtual void onHistoryEventTable() {}
};

class ConfigHistory::Notifiee : public NotifieeBase<ConfigHistory, ConfigHistory::NotifieeConst> {};

}  // namespace Cli
