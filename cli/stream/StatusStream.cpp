/*
 * Ties attribute ids 6 and 258 to the handlers that send them and the procedures that apply
 * received values.
 */
#include "cli/stream/StatusStream.h"

namespace Cli {

namespace {
using Sa = Status::OrbNboAttrLogSa;

// Keep ids ascending: the walk skips rows below its start id.
constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr, &receiveScalar<Sa, &Status::isNondestructingIs>},
    {258, &Sa::onStartupConfigLastWriteTime, nullptr, nullptr,
     &receiveScalar<Sa, &Status::startupConfigLastWriteTimeIs>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<Status>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

}  // namespace Cli
