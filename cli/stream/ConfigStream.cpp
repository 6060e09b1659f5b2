#include "cli/stream/ConfigStream.h"

namespace Cli {

namespace {
using Sa = Config::OrbNboAttrLogSa;

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr, &receiveScalar<Sa, &Config::isNondestructingIs>},
    {259, &Sa::onPrompt, &Sa::orbHandlePromptSerialize, nullptr,
     &receiveString<Sa, &Config::promptIs>},
    {261, &Sa::onTerminalLengthOverride, nullptr, nullptr,
     &receiveScalar<Sa, &Config::terminalLengthOverrideIs>},
    {263, &Sa::onTerminalWidthOverride, nullptr, nullptr,
     &receiveScalar<Sa, &Config::terminalWidthOverrideIs>},
    {264, nullptr, nullptr, &onKeyed<Sa, Orb::String8, &Sa::onAlias>},
    {265, nullptr, nullptr, &onKeyed<Sa, Orb::String8, &Sa::onComment>},
    {266, &Sa::onValidateOutput, nullptr, nullptr, &receiveScalar<Sa, &Config::validateOutputIs>},
};
}  // namespace

std::span<StreamStep<Sa> const> Sa::streamSteps() { return kSteps; }

template Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<Config>::orbNboAttrLogSaIs(
    Orb_BitSet, unsigned int, Orb::Ptr<Orb::NboAttrLog::Out> const&, Orb::PtrInterface*);

Config::OrbNboAttrLogSa::OrbNboAttrLogSa(Orb_BitSet flags, Orb::Ptr<Config> const& entity,
                                         unsigned int n, Orb::Ptr<Out> const& out,
                                         Orb::PtrInterface* context)
    : StreamAdapterOf(flags, n, out, context) {
  attach(entity);
  collectionReplacementTest();
}

void Config::OrbNboAttrLogSa::syncModeIs(Orb::SyncMode mode) {
  StreamAdapterOf::syncModeIs(mode);
  collectionReplacementTest();
}

// A copy being made from a stream while an update is applied replaces both maps: the
// transaction begins when the sync mode says the peer resynchronises and ends otherwise.
void Config::OrbNboAttrLogSa::collectionReplacementTest() {
  Orb::NboAttrLog::Demuxer* d = streamDemuxer();
  if (!d || d->counter() > 1 || !isApplyingUpdate()) return;
  AttrTransactionType const t =
      syncMode() == Orb::syncModeResynchronising ? attrTransactionBegin : attrTransactionEnd;
  handleAttrTransaction(264, t, 0);
  handleAttrTransaction(265, t, 0);
}

// The alias and comment maps stream with the collection step: until then a keyed change
// is not sent, and a snapshot step sends nothing.
void Config::OrbNboAttrLogSa::onAlias(Orb::String8) {}
void Config::OrbNboAttrLogSa::onComment(Orb::String8) {}

void Config::OrbNboAttrLogSa::handleAttrDeserialization(Orb::AttributeId id,
                                                        DeserializationOptions options,
                                                        unsigned int size, Orb::Ptr<In> const& in) {
  receive(id, options, size, in);
}

void Config::OrbNboAttrLogSa::handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                                                    unsigned int n) {
  if (id == 259 && !stringTransaction(id, type)) return;
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
