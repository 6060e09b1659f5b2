#include "cli/stream/ConfigStream.h"

#include <cstdint>
#include <string>
#include <utility>

#include "Orb/NboAttrLogFlow.h"

namespace Cli {

namespace {
using Sa = Config::OrbNboAttrLogSa;
using Alias = Config::Alias;
constexpr Orb::AttributeId kAliasId = 264;
constexpr Orb::AttributeId kCommentId = 265;
// Data bit of the flow-out: every comment visited, one still partly sent, end pending.
constexpr std::uint32_t kEndPending = 0x4;

// The alias's place in the stream, found once (each change would search the layout).
StreamAttr const& aliasAttr() {
  static StreamAttr const& a = streamLayout<Config>().at(kAliasId);
  return a;
}

// Whether a and b hold one text, decided without a call (no memcmp): false also when
// that would take one (texts over 32 bytes in different blocks).
bool sameKeyWithoutCall(Orb::String8 const& a, Orb::String8 const& b) {
  Orb::String8::Data const* const da = a.sharedData();
  Orb::String8::Data const* const db = b.sharedData();
  // An inline text (15 bytes at most, a shared one is longer) lies in the string's own
  // 16 bytes, zero past its end and its length in the last: equal texts, equal bytes.
  if (!da || !db) {
    if (da || db) return false;
    return Orb::detail::sameBytes8To32(a.data(), b.data(), 16);
  }
  if (da == db) return true;
  std::size_t const n = da->size;
  if (n != db->size || n > 32) return false;
  return Orb::detail::sameBytes8To32(da->text, db->text, n);
}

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
  Orb::String8 const key(in.nextStringView());  // a short key is built inline, without a call
  if (in.header().attrId < 0) {
    if (apply)
      sa.applyAliasDel(key);
    else
      sa.onAlias(key);
    return;
  }
  if (apply) return sa.applyAlias(key, in);
  Alias const value(&in, StreamBogon());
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
  ORB_ASSERT(aliasAttr().sizeFlag == kVariableSizeFlag &&
             aliasAttr().fixedSize == kVariableFixedSize);  // the alias messages' header
  attach(entity);
  collectionReplacementTest();
  handlesAttrRunsIs(true);  // a copy hears a run of alias changes in one call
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

// A change made here while a replacement is being received (not one the replacement
// applies) keeps its entry: it goes to the peer as well, so the peer holds it too.
void Sa::onAlias(Orb::String8 key) { aliasChanged(key); }

void Sa::aliasChanged(Orb::String8 const& key) {
  // An update this adapter applies goes back nowhere: the guard clears the bit, and the
  // entry need not be looked up (nor is any mark of it to keep).
  if (isApplyingUpdate()) {
    guard(kAliasId);
    return;
  }
  Config const* c = entity();
  if (!c) return;
  if (Config::OrbAlias const* m = c->aliasStored(key)) {
    if (aliasReplacing_) m->orbMarkedForDeletionIs(false);
    sendAlias(key, &m->fwkValue());
  } else
    sendAlias(key, nullptr);
}

// The usual change on a writer: the adapter sends plainly (see sendsPlainly), the map is
// not being replaced, and the key is the one the entity has just stored, so no lookup
// is needed. The message is written only where the output has room for it as it is
// (Out::hasRoomFor), so nothing here makes a call, which would cost register saves on
// every change, and nothing can fail the output, so no count on the adapter is needed.
// False: nothing was done.
inline bool Sa::aliasWrittenPlainly(Orb::String8 const& key) {
  if (!sendsPlainly() || aliasReplacing_) return false;
  Config const* c = entity();
  if (!c) return false;
  Config::OrbAlias const* m = c->aliasStored_;
  if (!m || !sameKeyWithoutCall(m->fwkKey(), key)) return false;
  Alias const& value = m->fwkValue();
  std::size_t const bound = 4 + key.size() + encodedSize(value);
  if (!nboAttrLogOut()->hasRoomFor(bound)) return false;
  Out::Message msg = variableMessage(kAliasId, bound);
  msg << key;
  writeAlias(msg, value);
  msg.close();
  return true;
}

[[gnu::flatten]] void Sa::OrbNboAttrLogSaAdapter_::onAlias(Orb::String8 key) {
  if (Sa* const sa = adapter(); sa && sa->aliasWrittenPlainly(key)) return;
  aliasChangedHeld(key);
}

// Flattened: the handler, its sending and the output's writes in one body (left to
// itself, the compiler calls out for every string written).
[[gnu::flatten]] void Sa::OrbNboAttrLogSaAdapter_::aliasChangedHeld(Orb::String8 const& key) {
  // Held for the call, as forward() does: writing may fail the output, which releases it.
  if (Orb::Ptr<Sa> const sa = orbReactorAdapter()) sa->aliasChanged(key);
}

void Sa::orbHandleAliasSerializeSing(Orb::String8 key, Alias const& value, bool deleted) {
  sendAlias(key, deleted ? nullptr : &value);
}

void Sa::sendAlias(Orb::String8 const& key, Alias const* value) {
  // An alias is never assembled from pieces, so the guard's look at the flow-in would
  // find nothing: in the plain state the message goes out without the guard.
  if (sendsPlainly()) return writeAliasMessage(key, value);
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
  writeAliasMessage(key, value);
}

void Sa::writeAliasMessage(Orb::String8 const& key, Alias const* value) {
  // The bound is the message's size to the byte: the output takes or refuses the message
  // exactly where the << operators would.
  std::size_t const bound = 4 + key.size() + (value ? encodedSize(*value) : 0);
  Out::Message m = variableMessage(value ? kAliasId : -kAliasId, bound);
  m << key;
  if (value) writeAlias(m, *value);
  m.close();
}

bool Sa::orbHandleAliasSerializeColl() {
  Guard const g = guard(kAliasId);
  if (g != Guard::Send) return g == Guard::Done;
  Config const* c = entity();
  if (!c) return true;
  FlowOut* fo = flowOut();
  unsigned const synced = aliasAttr().dirtyBit;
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

// The message is read whole (and checked) before anything changes. The usual update, of
// a member with the same keys whose nodes nobody else holds, is made in place; any other
// reads the value into the adapter's own, whose nodes and texts then change places with
// those of the value it replaces.
void Sa::applyAlias(Orb::String8 const& key, Orb::NboAttrLog::In& in) {
  bool ascending;
  Alias::View const v = readAliasView(in, entriesRead_, ascending);
  Config* c = orbNotifierEntity();
  if (textsRead_.size() <= entriesRead_.size()) textsRead_.resize(entriesRead_.size() + 1);
  if (!ascending || !c->aliasInPlaceIs(key, v, textsRead_)) {
    aliasRead_.orbValueIs(v);
    c->aliasIs(key, std::move(aliasRead_));
  }
  if (aliasReplacing_)
    if (Config::OrbAlias const* m = c->aliasStored(key)) m->orbMarkedForDeletionIs(false);
}

void Sa::applyAliasDel(Orb::String8 const& key) { orbNotifierEntity()->aliasDel(key); }

// ---- comments --------------------------------------------------------------------------

void Sa::onComment(Orb::String8 key) {
  Config const* c = entity();
  if (!c) return;
  if (Config::OrbComment const* m = c->commentMap()[key]) {
    if (commentReplacing_ && !isApplyingUpdate()) m->orbMarkedForDeletionIs(false);
    orbHandleCommentSerializeSing(key, m->fwkValue(), false);
  } else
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
    Out::Message m = message(-kCommentId, streamLayout<Config>().at(kCommentId), 4 + key.size());
    m << key;
    m.close();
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
    // The piece's bound is taken with the limit that cuts it.
    out->pieceLimitIs(32735 - key.size());
    try {
      Out::Message m = message(kCommentId, streamLayout<Config>().at(kCommentId),
                               4 + key.size() + pieceBound(*out, it));
      m << key << it;
      m.close();
    } catch (...) {
      out->pieceLimitIs(savedLimit);
      throw;
    }
    out->pieceLimitIs(savedLimit);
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
    Orb::String8 const whole = partial->take();
    if (flowIn && partial != &own) {
      Orb::orbFlowInIteratorDel(flowIn, kCommentId);
      Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
      if (!flowIn->iter() && !flowIn->idx()) d->flowInDel(entityId());
    }
    Config* c = orbNotifierEntity();
    c->commentIs(key, whole);
    if (commentReplacing_)
      if (Config::OrbComment const* m = c->commentMap()[key]) m->orbMarkedForDeletionIs(false);
  } else if (partial == &own && d) {
    if (flowIn && flowIn->iter())
      Orb::throwRangeException("attribute log: a comment in pieces while attribute " +
                               std::to_string(flowIn->aid()) + " is being assembled");
    if (!flowIn) flowIn = d->flowInIs(entityId());
    Orb::orbFlowInIteratorIs(flowIn, kCommentId, std::move(own));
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

// The message a copy gets for every alias change, applied without the walk through the
// step table: receive() would pass the same checks (an update from the peer of this
// output, none being applied already, a peer that may write) and do the same. False:
// not that message (nothing read).
inline bool Sa::aliasAppliedDirectly(Orb::AttributeId id) {
  if (id != kAliasId || isApplyingUpdate() || isRemoteReadOnly()) return false;
  Out* const out = nboAttrLogOut().ptr();
  In* const input = out ? out->reverseLog().ptr() : nullptr;
  if (!input) return false;
  Orb::ApplyingUpdateAnchor applying(this);
  Orb::String8 const key(input->nextStringView());
  applyAlias(key, *input);
  return true;
}

void Config::OrbNboAttrLogSa::handleAttrDeserialization(Orb::AttributeId id,
                                                        DeserializationOptions options,
                                                        unsigned int size, Orb::Ptr<In> const& in) {
  if (!in && aliasAppliedDirectly(id)) return;
  receive(id, options, size, in);
}

void Config::OrbNboAttrLogSa::handleAttrRun(Orb::NboAttrLog::AttrRun& run) {
  static Orb::Ptr<In> const kNoInput;  // as the reader calls the handler
  // Each message as handleAttrDeserialization takes it alone, the run's position kept in
  // registers between them.
  run.forEach([this](In&, Orb::AttributeId id, unsigned int size) {
    if (!aliasAppliedDirectly(id)) receive(id, 0, size, kNoInput);
  });
}

namespace {
// The sweeps of a map being replaced. Begin marks every entry; end removes every entry
// still marked, each removal an update applied here, so that it does not go back to the
// peer that caused it. An observer that changes the map while it hears of a removal
// makes the sweep start again from the first entry (the removal itself moves the
// counter by one).
template <class Map, class Remove>
void sweep(Sa& sa, Map const& map, Sa::AttrTransactionType type, Remove remove) {
  if (type == Sa::attrTransactionBegin) {
    for (auto it = map.iteratorConst(); it; ++it) it->orbMarkedForDeletionIs(true);
    return;
  }
  if (type != Sa::attrTransactionEnd) return;
  for (bool again = true; again;) {
    again = false;
    for (auto it = map.iteratorConst(); it; ++it) {
      if (!it->orbMarkedForDeletion()) continue;
      std::uint32_t const before = map.changeCount();
      {
        Orb::ApplyingUpdateAnchor applying(&sa);
        remove(it->fwkKey());
      }
      if (map.changeCount() != before + 1) {
        again = true;
        break;
      }
    }
  }
}
}  // namespace

void Config::OrbNboAttrLogSa::handleAttrTransaction(Orb::AttributeId id, AttrTransactionType type,
                                                    unsigned int n) {
  Orb::NboAttrLog::Demuxer* d = streamDemuxer();
  Orb::NboAttrLog::FlowIn* flowIn = d ? d->flowIn(entityId()) : nullptr;
  if (flowIn && type == attrTransactionEnd && flowIn->aid() == id)
    flowIn->handlingTransactionIs(true);
  if (id == 259) {
    if (!stringTransaction(id, type)) return;
  } else if ((id == kAliasId || id == kCommentId) && orbNotifierEntity()) {
    Orb::Ptr<Config> const c(orbNotifierEntity());  // observers of a removal may let it go
    if (id == kCommentId && type == attrTransactionAbort && flowIn &&
        Orb::orbFlowInIdx<Orb::String8>(flowIn)) {
      // The comment being assembled is given up; the snapshot carries it again.
      Orb::orbFlowInIteratorDel(flowIn, kCommentId);
      Orb::orbFlowInIdxDeq<Orb::String8>(flowIn);
      d->flowInDel(entityId());
    }
    // An end that follows no begin on this adapter removes nothing, whatever marks an
    // earlier connection's unfinished replacement left.
    bool& replacing = id == kAliasId ? aliasReplacing_ : commentReplacing_;
    if (type == attrTransactionBegin) replacing = true;
    if (replacing && id == kAliasId)
      sweep(*this, c->aliasMap(), type, [&](Orb::String8 const& k) { c->aliasDel(k); });
    else if (replacing)
      sweep(*this, c->commentMap(), type, [&](Orb::String8 const& k) { c->commentDel(k); });
    if (type == attrTransactionEnd) replacing = false;
  }
  StreamAdapterOf::handleAttrTransaction(id, type, n);
}

}  // namespace Cli
