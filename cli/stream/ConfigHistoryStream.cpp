#include "cli/stream/ConfigHistoryStream.h"

namespace Cli {

namespace {
using Sa = ConfigHistory::OrbNboAttrLogSa;

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::isNondestructingIs>},
    {258, &Sa::onHistoryEventCount, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::historyEventCountIs>},
    {259, &Sa::onRunningConfigLastChanged, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::runningConfigLastChangedIs>},
    {260, &Sa::onHistoryEventTableMetadata, nullptr, nullptr,
     &receiveScalar<Sa, &ConfigHistory::historyEventTableMetadataIs>},
    {261, nullptr, nullptr, &onKeyed<Sa, HistoryEventTableIndex, &Sa::onHistoryEventTable>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<ConfigHistory>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

// The history table streams with the collection step: until then a slot change is not
// sent, and the table step sends nothing.
void ConfigHistory::OrbNboAttrLogSa::onHistoryEventTable(HistoryEventTableIndex) {}

}  // namespace Cli
