/*
 * Binds attribute 258 to the getter and setter its reads and writes go through, and lists the
 * reactors for deferred delivery; both arrays have static storage, so the returned spans stay
 * valid.
 */
#include "cli/reflect/StatusGenericIf.h"

namespace Cli {

namespace {

using GI = Status::GenericIf_;

constexpr ReflectAttr<Status> kAttrs[] = {
    {258, &scalarOp<&Status::startupConfigLastWriteTime, &Status::startupConfigLastWriteTimeIs>},
};

constexpr ReactorDesc<GI> kReactors[] = {
    {Orb::kIsNondestructingAttrId, &GI::onIsNondestructing, nullptr},
    {258, &GI::onStartupConfigLastWriteTime, nullptr},
};

}  // namespace

std::span<ReflectAttr<Status> const> Status::GenericIf_::reflectAttrs() { return kAttrs; }
std::span<ReactorDesc<GI> const> Status::GenericIf_::reactors() { return kReactors; }

}  // namespace Cli
