/*
 * Ties the attribute ids 6 and 258 of a ConfigHistoryTrapStatus to the adapter's send methods and
 * to the entity's setters for received values, and instantiates orbNboAttrLogSaIs for that entity.
 */
#include "cli/stream/ConfigHistoryTrapStatusStream.h"

namespace Cli {

namespace {
using Sa = ConfigHistoryTrapStatus::OrbNboAttrLogSa;

// Both attributes are single values, so the slots for a resumable serializer and for a keyed
// change stay null.
constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistoryTrapStatus::isNondestructingIs>},
    {258, &Sa::onLastTrapSentTime, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistoryTrapStatus::lastTrapSentTimeIs>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa>
EntityBase<ConfigHistoryTrapStatus>::orbNboAttrLogSaIs(Orb_BitSet, unsigned int,
                                                       Orb::Ptr<Orb::NboAttrLog::Out> const&,
                                                       Orb::PtrInterface*);

}  // namespace Cli
