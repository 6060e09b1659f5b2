/*
 * Supplies the one-row step table of CHelpers: attribute 6 goes out through onIsNondestructing and
 * comes in through the setter isNondestructingIs, with no separate serializer or keyed handler.
 */
#include "cli/stream/CHelpersStream.h"

namespace Cli {

namespace {
using Sa = CHelpers::OrbNboAttrLogSa;

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr,
     &receiveScalar<Sa, &CHelpers::isNondestructingIs>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<CHelpers>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

}  // namespace Cli
