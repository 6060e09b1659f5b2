// Observers of Cli::CHelpers: it changes nothing of its own, so only the framework's
// handlers (onIsNondestructing, onZeroReferences) are ever called.
#pragma once

#include "cli/entities/CHelpers.h"
#include "cli/notify/NotifieeBase.h"

namespace Cli {

class CHelpers::NotifieeConst : public NotifieeConstBase<CHelpers> {};

class CHelpers::Notifiee : public NotifieeBase<CHelpers, CHelpers::NotifieeConst> {};

}  // namespace Cli
