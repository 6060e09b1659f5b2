#include "cli/stream/ConfigStream.h"

#include <string>

namespace Cli {

namespace {
using Sa = Config::OrbNboAttrLogSa;
using Alias = Config::Alias;
constexpr Orb::AttributeId kAliasId = 264;
constexpr Orb::AttributeId kCommentId = 265;
// Data bit of the flow-out: every comment visited, one still partly sent, end pending.
constexpr std::uint32_t kEndPending = 0x4;

// 265: key and one piece of the text; -265: key.
void receiveComment(Sa& sa, Orb::NboAttrLog::In& in, unsigned int, bool apply) {
  Orb::String8 const key = in.nextString();
  if (!apply) return sa.onComment(key);
  if (in.header().attrId < 0)
    sa.applyCommentDel(key);
  else
    sa.applyCommentPiece(key, in);
}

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
    {265, nullptr, &Sa::orbHandleCommentSerializeColl, &onKeyed<Sa, Orb::String8, &Sa::onComment>,
     &receiveComment},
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
  // One iterator for the phase: it survives the removal of its own key, and starting
  // over at the first key for each one would scan the set's buckets again each time.
  for (auto it = fo->aliasDirty().iterator(); it; ++it) {
    if (!continueFlowOut()) return false;
    Orb::String8 const key = it->fwkKey();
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

void Sa::onComment(Orb::String8 key) {
  Config const* c = entity();
  if (!c) return;
  if (Config::OrbComment const* m = c->commentMap()[key])
    orbHandleCommentSerializeSing(key, m->fwkValue(), false);
  else
    orbHandleCommentSerializeSing(key, Orb::String8(), true);
}

bool Sa::orbHandleCommentSerializeSing(Orb::String8 key, Orb::String8 text, bool deleted) {
  Guard const g = guard(kCommentId);
  if (g != Guard::Send) return g == Guard::Done;
  ApplyingCleared cleared(this);
  Orb::Ptr<Out> const& out = nboAttrLogOut();
  // Commit keys never exceed this (the entity refuses longer ones): a key alone must fit
  // one message whatever happens.
  if (key.size() > Config::kCommentKeyMax) return true;
  std::size_t const e1 = deleted ? key.size() + 21 : key.size() + text.size() + 25;
  std::size_t const e2 = e1 + 12;
  bool const sufficient = out->freeSpace() >= e1 + 49164;
  bool const walking = isHandlingScheduledFlowOut();
  FlowOut* fo = flowOut();
  Orb::String8 const* partly = fo ? Orb::orbFlowOutValueKey<Orb::String8>(fo) : nullptr;

  auto deferNew = [&](Orb::String8::IteratorConst const* it) {
    if (Orb::NboAttrLog::Demuxer* d = streamDemuxer())
      d->createFlowOut(this, emptyConnectDesc(), false, kHandlerFlowOutStart);
    FlowOut* f = flowOut();
    if (!f) return false;
    f->attrIdIs(kCommentId);
    f->orbIsCommentDirtyIs(key, true);
    if (it && !f->valueIter()) {
      f->outstandingKeysIs(1);
      Orb::orbFlowOutValueEnq(f, *it);
      Orb::orbFlowOutValueKeyEnq(f, key);
    }
    return false;
  };

  if (!walking && partly) {
    if (*partly == key) {
      // An earlier text of this comment is partly sent: abort it; the walk restarts.
      fo->pendingAbortIs(kCommentId, true);
      Orb::orbFlowOutValueDeq(fo);
      Orb::orbFlowOutValueKeyDeq<Orb::String8>(fo);
      if (!deleted) {
        Orb::orbFlowOutValueEnq(fo, Orb::String8::IteratorConst(text, 0));
        Orb::orbFlowOutValueKeyEnq(fo, key);
      }
    }
    // Another comment holds the flow-out's one read position: this one waits its turn.
    fo->orbIsCommentDirtyIs(key, true);
    fo->attrIdIs(kCommentId);
    return false;
  }
  if (!walking && fo && !isSelfScheduling()) {
    if (!prepareImmediateTransmission(kCommentId, false) || !sufficient || e2 > 32768) {
      fo->orbIsCommentDirtyIs(key, true);
      fo->attrIdIs(kCommentId);
      return false;
    }
  }
  bool const withFo = walking && fo;
  // Outside the walk a comment starts only while no other string is partly sent (the
  // reader assembles one at a time), and a self-scheduling adapter told to defer all
  // defers it like every other change.
  if (!withFo && !deleted &&
      ((fo && fo->valueIter()) || (isSelfScheduling() && isDeferringAll()))) {
    if (fo && fo->valueIter()) {
      fo->orbIsCommentDirtyIs(key, true);
      fo->attrIdIs(kCommentId);
      return false;
    }
    return deferNew(nullptr);
  }
  if (!withFo && deleted && isSelfScheduling() && isDeferringAll()) return deferNew(nullptr);

  if (deleted) {
    if (!withFo && !sufficient) return deferNew(nullptr);
    openMessage(-kCommentId, streamLayout<Config>().at(kCommentId));
    out << key;
    closeMessage();
    return true;
  }

  Orb::String8::IteratorConst it(text, 0);
  if (withFo && fo->valueIter()) it = Orb::orbFlowOutValueDeq(fo);
  std::size_t const savedLimit = out->pieceLimit();
  bool first = true;
  do {
    if (!withFo) {
      if (!first || !(sufficient || out->freeSpace() > kFirstPieceRoom)) return deferNew(&it);
    } else if (!continueFlowOut() ||
               out->freeSpace() < std::min<std::size_t>(out->maxMessageSize(), e2)) {
      Orb::orbFlowOutValueEnq(fo, it);
      if (!Orb::orbFlowOutValueKey<Orb::String8>(fo)) Orb::orbFlowOutValueKeyEnq(fo, key);
      return false;
    }
    openMessage(kCommentId, streamLayout<Config>().at(kCommentId));
    out << key;
    out->pieceLimitIs(32735 - key.size());
    try {
      *out << it;
    } catch (...) {
      out->pieceLimitIs(savedLimit);
      throw;
    }
    out->pieceLimitIs(savedLimit);
    closeMessage();
    first = false;
  } while (it.position() < it.text().size());
  if (withFo && Orb::orbFlowOutValueKey<Orb::String8>(fo))
    Orb::orbFlowOutValueKeyDeq<Orb::String8>(fo);
  return true;
}

bool Sa::orbHandleCommentSerializeColl() {
  Guard const g = guard(kCommentId);
  if (g != Guard::Send) return g == Guard::Done;
  Config const* c = entity();
  if (!c) return true;
  FlowOut* fo = flowOut();
  unsigned const synced = streamLayout<Config>().at(kCommentId).dirtyBit;
  auto textOf = [c](Orb::String8 const& key, bool& present) {
    Config::OrbComment const* m = c->commentMap()[key];
    present = m != nullptr;
    return m ? m->fwkValue() : Orb::String8();
  };
  auto endSnapshot = [&] {
    fo->orbDataBitsIs(fo->orbDataBits() & ~kEndPending);
    fo->dirtyBitIs(synced, true);
    sendTransactionMarker(kCommentId, attrTransactionEnd, 0);
  };

  // A comment partly sent goes on first, from where it stopped.
  if (fo && fo->attrId() == kCommentId && Orb::orbFlowOutValueKey<Orb::String8>(fo)) {
    Orb::String8 const key = *Orb::orbFlowOutValueKey<Orb::String8>(fo);
    if (!orbHandleCommentSerializeSing(key, Orb::String8(), false)) {
      fo->orbIsCommentDirtyIs(key, true);
      return false;
    }
    bool present;
    textOf(key, present);
    fo->orbIsCommentDirtyDel(key);
    if (fo->orbDataBits() & kEndPending) endSnapshot();
  }

  if (!fo || (!(fo->orbDataBits() & kEndPending) && !fo->dirtyBit(synced))) {
    Config::CommentIteratorConst it = c->commentIteratorConst();
    if (fo && fo->bookmark())
      it = c->commentIteratorConst(Orb::orbFlowOutBookmarkDeq<Orb::String8>(fo));
    else if (fo)
      sendTransactionMarker(kCommentId, attrTransactionBegin, 0);
    for (; it; ++it) {
      bool const whole = orbHandleCommentSerializeSing(it->fwkKey(), it->fwkValue(), false);
      if (!fo) {
        if (!whole) return false;
        continue;
      }
      bool const suspended = fo->isSuspended();
      if (whole && !suspended) fo->orbIsCommentDirtyDel(it->fwkKey());
      if (!whole) fo->orbIsCommentDirtyIs(it->fwkKey(), true);
      if (!whole || suspended || !continueFlowOut()) {
        if (!suspended) ++it;
        if (it) {
          Orb::orbFlowOutBookmarkEnq(fo, it->fwkKey());
          return false;
        }
        if (!whole) {
          fo->orbDataBitsIs(fo->orbDataBits() | kEndPending);
          return false;
        }
        break;
      }
    }
    if (!fo) return true;
  }
  if (fo->attrId() != kCommentId) return true;
  if (!fo->dirtyBit(synced) && !(fo->orbDataBits() & kEndPending)) endSnapshot();
  if (fo->orbDataBits() & kEndPending) return false;
  // The keys that changed while they could not go out; a key stays until its comment
  // has gone out completely.
  for (auto it = fo->commentDirty().iterator(); it; ++it) {
    if (!continueFlowOut()) return false;
    Orb::String8 const key = it->fwkKey();
    bool present;
    Orb::String8 const text = textOf(key, present);
    bool const whole = orbHandleCommentSerializeSing(key, text, !present);
    if (fo->isSuspended() || !whole) return false;
    fo->orbIsCommentDirtyDel(key);
  }
  return true;
}

void Sa::applyCommentPiece(Orb::String8 const& key, Orb::NboAttrLog::In& in) {
  Orb::NboAttrLog::Demuxer* d = streamDemuxer();
  Orb::NboAttrLog::FlowIn* flowIn = d ? d->flowIn(entityId()) : nullptr;
  Orb::String8::Iterator own;
  Orb::String8::Iterator* partial = &own;
  if (flowIn) {
    Orb::String8 const* pending = Orb::orbFlowInIdx<Orb::String8>(flowIn);
    if (pending && *pending != key) {
      // A piece of another comment: the one being assembled cannot be finished.
      Orb::orbFlowInIteratorDel(flowIn, kCommentId);
      Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
    }
    if (Orb::orbFlowInIdx<Orb::String8>(flowIn))
      partial = Orb::orbFlowInIterator(flowIn, kCommentId, true);
    if (!partial) partial = &own;
  }
  {
    Orb::ConnectionInSizeAnchor limit(&in, in.remaining());
    in >> *partial;
  }
  if (partial->complete()) {
    Orb::String8 const whole = partial->string();
    if (flowIn && partial != &own) {
      Orb::orbFlowInIteratorDel(flowIn, kCommentId);
      Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
      if (!flowIn->iter() && !flowIn->idx()) d->flowInDel(entityId());
    }
    orbNotifierEntity()->commentIs(key, whole);
    if (commentKept_) commentKept_->insert(key);
  } else if (partial == &own && d) {
    if (flowIn && flowIn->iter())
      Orb::throwRangeException("attribute log: a comment in pieces while attribute " +
                               std::to_string(flowIn->aid()) + " is being assembled");
    if (!flowIn) flowIn = d->flowInIs(entityId());
    Orb::orbFlowInIteratorIs(flowIn, kCommentId, own);
    Orb::orbFlowInIdxEnq(flowIn, key);
  }
}

void Sa::applyCommentDel(Orb::String8 const& key) {
  if (Orb::NboAttrLog::Demuxer* d = streamDemuxer())
    if (Orb::NboAttrLog::FlowIn* flowIn = d->flowIn(entityId()))
      if (Orb::String8 const* pending = Orb::orbFlowInIdx<Orb::String8>(flowIn);
          pending && *pending == key) {
        Orb::orbFlowInIteratorDel(flowIn, kCommentId);
        Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
      }
  orbNotifierEntity()->commentDel(key);
}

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
    if (id == kCommentId && type == attrTransactionAbort && streamDemuxer())
      if (Orb::NboAttrLog::FlowIn* flowIn = streamDemuxer()->flowIn(entityId())) {
        Orb::orbFlowInIteratorDel(flowIn, kCommentId);
        Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
        streamDemuxer()->flowInDel(entityId());
      }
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
