// Observers of Cli::Status. Every handler does nothing by default.
#pragma once

#include "cli/entities/Status.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class Status::NotifieeConst : public NotifieeConstBase<Status> {
 public:
  virtual void onStartupConfigLastWriteTime() {}
};

class Status::Notifiee : public NotifieeBase<Status, Status::NotifieeConst> {};

}  // namespace Cli
