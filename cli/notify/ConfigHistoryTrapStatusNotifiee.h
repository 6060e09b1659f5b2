// Observers of Cli::ConfigHistoryTrapStatus. Every handler does nothing by default.
#pragma once

#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class ConfigHistoryTrapStatus::NotifieeConst : public NotifieeConstBase<ConfigHistoryTrapStatus> {
 public:
  virtual void onLastTrapSentTime() {}
};

class ConfigHistoryTrapStatus::Notifiee
    : public NotifieeBase<ConfigHistoryTrapStatus, ConfigHistoryTrapStatus::NotifieeConst> {};

}  // namespace Cli
