// Observers of Cli::AaaCliConfig. Every handler does nothing by default.
#pragma once

#include "cli/entities/AaaCliConfig.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class AaaCliConfig::NotifieeConst : public NotifieeConstBase<AaaCliConfig> {
 public:
  virtual void onAaaProvider() {}
};

class AaaCliConfig::Notifiee : public NotifieeBase<AaaCliConfig, AaaCliConfig::NotifieeConst> {};

}  // namespace Cli
