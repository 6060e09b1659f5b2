/*
 * Ties attributes 6 and 258 of AaaCliConfig to the functions that send and receive them, and lets
 * the string handling see the transaction markers of 258 before the common adapter does.
 */
#include "cli/stream/AaaCliConfigStream.h"

namespace Cli {

namespace {
using Sa = AaaCliConfig::OrbNboAttrLogSa;

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr,
     &receiveScalar<Sa, &AaaCliConfig::isNondestructingIs>},
    {258, &Sa::onAaaProvider, &Sa::orbHandleAaaProviderSerialize, nullptr,
     &receiveString<Sa, &AaaCliConfig::aaaProviderIs>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<AaaCliConfig>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

void AaaCliConfig::OrbNboAttrLogSa::handleAttrTransaction(Orb::AttributeId id,
                                                          AttrTransactionType type,
                                                          unsigned int n) {
  // The id test comes first, so stringTransaction runs for 258 alone; when it returns false the
  // marker stops here and the base handler does not see it.
  if (id == 258 && !stringTransaction(id, type)) return;
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
