#include "cli/entities/CHelpers.h"

#include "cli/notify/CHelpersNotifiee.h"

namespace Cli {

namespace {
constexpr AttrDesc kCHelpersAttrs[] = {
    {258, "showAliases", AttrKind::Function},
    {259, "createAliases", AttrKind::Function},
};
}  // namespace

AttrTable CHelpers::attrTable() { return kCHelpersAttrs; }

CHelpers::CHelpers() : EntityBase(Orb::Name()) {}

CHelpers::~CHelpers() = default;

}  // namespace Cli
