#include "cli/stream/ConfigStream.h"

namespace Cli {

namespace {
using Sa = Config::OrbNboAttrLogSa;
using Alias = Config::Alias;
constexpr Orb::AttributeId kAliasId = 264;
constexpr Orb::AttributeId kCommentId = 265;
// Data bit of the flow-out: every comment visited, one still partly sent, end pending.
constexpr std::uint32_t kEndPending = 0x4;

// 264: key and alias; -264: key. Read whole before anything is applied.
void receiveAlias(Sa& sa, Orb::NboAttrLog::In& in, unsigned int, bool apply) {
  Orb::String8 const key = in.nextString();
  if (in.header().attrId < 0) {
    if (apply)
      sa.applyAliasDel(key);
    else
      sa.onAlias(key);
    return;
  }
  Alias const value(&in, StreamBogon());
  if (apply)
    sa.applyAlias(key, value);
  else
    sa.onAlias(key);
}

constexpr StreamStep<Sa> kSteps[] = {
    {6, &Sa::onIsNondestructing, nullptr, nullptr, &receiveScalar<Sa, &Config::isNondestructingIs>},
    {259, &Sa::onPrompt, &Sa::orbHandlePromptSerialize, nullptr,
     &receiveString<Sa, &Config::promptIs>},
    {261, &Sa::onTerminalLengthOverride, nullptr, nullptr,
     &receiveScalar<Sa, &Config::terminalLengthOverrideIs>},
    {263, &Sa::onTerminalWidthOverride, nullptr, nullptr,
     &receiveScalar<Sa, &Config::terminalWidthOverrideIs>},
    {264, nullptr, &Sa::orbHandleAliasSerializeColl, &onKeyed<Sa, Orb::String8, &Sa::onAlias>,
     &receiveAlias},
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

// ---- aliases ---------------------------------------------------------------------------

void Sa::onAlias(Orb::String8 key) {
  Config const* c = entity();
  if (!c) return;
  if (Config::OrbAlias const* m = c->aliasMap()[key])
    orbHandleAliasSerializeSing(key, m->fwkValue(), false);
  else
    orbHandleAliasSerializeSing(key, Alias(), true);
}

void Sa::orbHandleAliasSerializeSing(Orb::String8 key, Alias const& value, bool deleted) {
  if (guard(kAliasId) != Guard::Send) return;
  ApplyingCleared cleared(this);
  bool const now = sendsNow(kAliasId);
  if (FlowOut* fo = flowOut()) {
    if (!now)
      fo->orbIsAliasDirtyIs(key, true);
    else if (!isSelfScheduling())
      fo->orbIsAliasDirtyDel(key);
  }
  if (!now) return;
  openMessage(deleted ? -kAliasId : kAliasId, streamLayout<Config>().at(kAliasId));
  nboAttrLogOut() << key;
  if (!deleted) nboAttrLogOut() << value;
  closeMessage();
}

bool Sa::orbHandleAliasSerializeColl() {
  Guard const g = guard(kAliasId);
  if (g != Guard::Send) return g == Guard::Done;
  Config const* c = entity();
  if (!c) return true;
  FlowOut* fo = flowOut();
  unsigned const synced = streamLayout<Config>().at(kAliasId).dirtyBit;
  if (!fo || (!(fo->orbDataBits() & kEndPending) && !fo->dirtyBit(synced))) {
    Config::AliasIteratorConst it = c->aliasIteratorConst();
    if (fo && fo->bookmark())
      it = c->aliasIteratorConst(Orb::orbFlowOutBookmarkDeq<Orb::String8>(fo));
    else if (fo)
      sendTransactionMarker(kAliasId, attrTransactionBegin, 0);
    for (; it; ++it) {
      orbHandleAliasSerializeSing(it->fwkKey(), it->fwkValue(), false);
      if (!fo) continue;
      bool const suspended = fo->isSuspended();
      if (!suspended) fo->orbIsAliasDirtyDel(it->fwkKey());
      if (suspended || !continueFlowOut()) {
        if (!suspended) ++it;
        if (it) {
          Orb::orbFlowOutBookmarkEnq(fo, it->fwkKey());
          return false;
        }
        break;
      }
    }
    if (!fo) return true;
  }
  if (fo->attrId() != kAliasId) return true;
  if (!fo->dirtyBit(synced)) {
    fo->dirtyBitIs(synced, true);
    sendTransactionMarker(kAliasId, attrTransactionEnd, 0);
  }
  // The keys that changed while they could not go out, each once with its latest value.
  while (fo->aliasDirty().members()) {
    if (!continueFlowOut()) return false;
    Orb::String8 const key = fo->aliasDirty().firstKey();
    onAlias(key);
    if (fo->isSuspended()) return false;
    fo->orbIsAliasDirtyDel(key);
  }
  return true;
}

void Sa::applyAlias(Orb::String8 const& key, Alias const& value) {
  orbNotifierEntity()->aliasIs(key, value);
  if (aliasKept_) aliasKept_->insert(key);
}

void Sa::applyAliasDel(Orb::String8 const& key) { orbNotifierEntity()->aliasDel(key); }

// ---- comments --------------------------------------------------------------------------

// Comments stream with the next step: until then a comment change is not sent, and the
// comment step of the walk sends nothing.
void Sa::onComment(Orb::String8) {}

void Config::OrbNboAttrLogSa::handleAttrDeserialization(Orb::AttributeId id,
                                                        DeserializationOptions options,
                                                        unsigned int size, Orb::Ptr<In> const& in) {
  receive(id, options, size, in);
}

// A begin of 264 or 265 opens the replacement of that map and its end removes every key
// the replacement did not carry; an abort leaves the map and the open replacement alone.
// The removals are updates applied here: they do not go back to the peer.
void Config::OrbNboAttrLogSa::handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                                                    unsigned int n) {
  if (id == 259 && !stringTransaction(id, type)) return;
  Config* c = orbNotifierEntity();
  if ((id == kAliasId || id == kCommentId) && c) {
    auto& kept = id == kAliasId ? aliasKept_ : commentKept_;
    if (type == attrTransactionBegin && !isSyncModeChanging()) {
      kept.emplace();
    } else if (type == attrTransactionEnd && kept) {
      std::unordered_set<Orb::String8> const carried = std::move(*kept);
      kept.reset();
      std::vector<Orb::String8> gone;
      if (id == kAliasId) {
        for (auto it = c->aliasIteratorConst(); it; ++it)
          if (!carried.count(it->fwkKey())) gone.push_back(it->fwkKey());
      } else {
        for (auto it = c->commentIteratorConst(); it; ++it)
          if (!carried.count(it->fwkKey())) gone.push_back(it->fwkKey());
      }
      for (Orb::String8 const& key : gone) {
        Orb::ApplyingUpdateAnchor applying(this);
        if (id == kAliasId)
          c->aliasDel(key);
        else
          c->commentDel(key);
      }
    }
  }
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
