/*
 * Describes two bulk alias operations in a constant attribute table and gives the entity an empty
 * name.
 */
#include "cli/entities/CHelpers.h"

#include "cli/notify/CHelpersNotifiee.h"

namespace Cli {

namespace {
constexpr ArgDesc kShowAliasesArgs[] = {{"config", "Cli::Config"}};
constexpr ArgDesc kCreateAliasesArgs[] = {{"config", "Cli::Config"}, {"count", "U32"}};
// The nullptr fills the key type's place, so the argument list lands in the field after it.
constexpr AttrDesc kCHelpersAttrs[] = {
    {258, "showAliases", AttrKind::Function, &fwkTypeOf<void*>, nullptr, kShowAliasesArgs},
    {259, "createAliases", AttrKind::Function, &fwkTypeOf<void*>, nullptr, kCreateAliasesArgs},
};
}  // namespace

AttrTable CHelpers::attrTable() { return kCHelpersAttrs; }

CHelpers::CHelpers() : EntityBase(Orb::Name()) {}

CHelpers::~CHelpers() = default;

}  // namespace Cli
