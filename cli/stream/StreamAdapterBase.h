// What the stream adapters of the six entity types share. X::OrbNboAttrLogSa derives
// from StreamAdapterOf<X, X::OrbNboAttrLogSa> and adds only what is its type's own: its
// handlers (one line each, naming the entity's accessor), its serializers and a table
// of steps binding each streamed attribute id to them. Ids, dirty bits, message shapes
// and the kind of each walk step come from the entity's attribute description
// (cli/stream/StreamAttr.h), so no procedure is written per type.
//
// A change takes one of three ways, decided by the guard sequence and the flag word:
//   - nothing is written (sync mode changing, an update being applied, sending
//     suppressed or disabled, no output);
//   - one message goes out now (room in the output, or the scheduled walk is running);
//   - the attribute is marked dirty in the flow-out and the walk sends its latest value
//     later. A string partly sent keeps its read position in the flow-out.
// So the writer's memory is bounded by the entity, never by the rate of changes.
//
// The entity is reached through the reactor: a weak adapter (the usual case) holds no
// pointer of its own to it, because the entity clears only the pointers of the weak
// notifiees in its list when it dies, and the adapter is never in that list.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "Orb/Exception.h"
#include "Orb/NboAttrLog.h"
#include "Orb/NboAttrLogFlow.h"
#include "Orb/StreamAdapter.h"
#include "cli/entities/EntityBase.h"
#include "cli/stream/StreamAttr.h"
#include "cli/stream/StreamFlowOut.h"
#include "cli/stream/StreamReactor.h"
#include "cli/stream/ValueStream.h"
#include "cli/types/Types.h"

namespace Cli {

// Room rule: a first piece of a string goes out directly only with more than this free.
inline constexpr std::size_t kFirstPieceRoom = 0xbfff;
// The start id of a flow-out a handler makes for one deferred change: it starts clean.
inline constexpr Orb::AttributeId kHandlerFlowOutStart = 0x7fffffff;

// One row of a type's step table: the attribute's id and what runs for it.
template <class Sa>
struct StreamStep {
  Orb::AttributeId id;
  void (Sa::*on)() = nullptr;                 // handler of a scalar or string
  bool (Sa::*serialize)() = nullptr;          // serializer of a string or collection
  void (*onKey)(Sa&, void const*) = nullptr;  // keyed handler, for doNotification
  // Reads the payload of a received message; applies it to the entity when apply is set.
  void (*receive)(Sa&, Orb::NboAttrLog::In&, unsigned int size, bool apply) = nullptr;
};

namespace stream {

template <class M>
struct SetterOf;
template <class C, class T>
struct SetterOf<void (C::*)(T)> {
  using Value = std::remove_cvref_t<T>;
};

// One payload item of type T, as the writer wrote it.
template <class T>
T readItem(Orb::NboAttrLog::In& in) {
  if constexpr (std::is_same_v<T, bool>)
    return in.nextbool();
  else if constexpr (std::is_same_v<T, int>)
    return in.nextS32();
  else if constexpr (std::is_same_v<T, unsigned int>)
    return in.nextU32();
  else if constexpr (std::is_same_v<T, double>)
    return in.nextSeconds();
  else if constexpr (std::is_same_v<T, Orb::String8>)
    return in.nextString();
  else
    return T(&in, StreamBogon());
}

}  // namespace stream

// The receive procedure of a scalar: Set is the entity's setter.
template <class Sa, auto Set>
void receiveScalar(Sa& sa, Orb::NboAttrLog::In& in, unsigned int, bool apply) {
  auto v = stream::readItem<typename stream::SetterOf<decltype(Set)>::Value>(in);
  if (apply) (sa.orbNotifierEntity()->*Set)(v);
}

// The receive procedure of a string sent in pieces: the pieces gather in the entity's
// receive state, and Set runs once, with the whole string, when the last has arrived.
template <class Sa, auto Set>
void receiveString(Sa& sa, Orb::NboAttrLog::In& in, unsigned int size, bool apply) {
  if (apply) sa.assembleString(in, size, Set);
}

// The keyed handler On called with *key as its key type.
template <class Sa, class K, void (Sa::*On)(K)>
void onKeyed(Sa& sa, void const* key) {
  (sa.*On)(*static_cast<K const*>(key));
}

// The empty connection descriptor of a flow-out made by a handler.
inline Orb::ConnectDesc emptyConnectDesc() {
  return Orb::ConnectDesc(Orb::EntityUriPath(), Orb::EntityUriPath());
}

template <class X, class Self>
class StreamAdapterOf : public Orb::Entity::OrbNboAttrLogSa {
  using Base = Orb::Entity::OrbNboAttrLogSa;

 public:
  using Out = Orb::NboAttrLog::Out;
  using Reactor = ReactorOf<X, Self>;
  // The orphan message carries the entity's name (Cli::CHelpers has none).
  static constexpr bool kHasName = true;

  // What the guard sequence decided.
  enum class Guard : std::uint8_t {
    Send,  // go on: send now or defer
    Quit,  // nothing now: sync mode changing, or a received value of this id applying
    Done,  // nothing to send: suppressed, disabled, applying an update, no output
  };

  ~StreamAdapterOf() override {
    this->isWeakReferenceIs(false);
    if (reactor_) {
      reactor_->isRegisteredNotifieeIs(false);
      reactor_->notifierIs(nullptr);
      reactor_->orbReactorAdapterIs(nullptr);
      reactor_ = nullptr;
    }
  }

  X* orbNotifierEntity() override { return const_cast<X*>(entity()); }
  X const* orbNotifierEntity() const override { return entity(); }
  Orb::Ptr<X> notifier() const { return Orb::Ptr<X>(const_cast<X*>(entity())); }
  Reactor* reactor() const { return reactor_.ptr(); }

  auto* flowOut() const { return static_cast<typename Self::FlowOut*>(Base::flowOut()); }

  // The reactor first, then the adapter's own pointer: counted unless weak, and none at
  // all while weak (see the top of this header). The adapter never joins the list.
  void notifierIs(Orb::Ptr<Orb::PtrInterface const> const& n) override {
    X const* x = dynamic_cast<X const*>(n.ptr());
    if (reactor_) reactor_->notifierIs(Orb::Ptr<Orb::PtrInterface const>(x));
    if (!this->isWeakReference() && x != notifierRaw())
      Base::notifierIs(Orb::Ptr<Orb::PtrInterface const>(x));
    Base::isRegisteredNotifieeIs(false);
  }

  // Mutual with the reactor's; the equality test at the top ends the exchange.
  void hasNotificationActiveIs(bool b) override {
    if (b == this->hasNotificationActive()) return;
    Base::hasNotificationActiveIs(b);
    if (reactor_) reactor_->hasNotificationActiveIs(b);
  }

  // Zombie: adapter and reactor marked (bit 31), the reactor out of the entity's list.
  virtual void orbDoZombieReactors(bool b) {
    if (b == ((this->referenceWord() & kFrameworkBit) != 0)) return;
    if (reactor_) reactor_->orbDoZombieReactors(b);
    if (b)
      this->setBits(kFrameworkBit);
    else
      this->clearBits(kFrameworkBit);
  }

  // The reactor passes these on to the framework's own handling.
  void baseOnZeroReferences() { Base::onZeroReferences(); }
  void baseOnNotificationException(Orb::AttributeId id) { Base::onNotificationException(id); }

  // Calls the handler of id (a negative id: the keyed change of collection -id, key
  // points at the key). Any other id does nothing.
  virtual void doNotification(Orb::AttributeId id, void* key) {
    Orb::AttributeId const own = id < 0 ? -id : id;
    for (StreamStep<Self> const& s : Self::streamSteps()) {
      if (s.id != own) continue;
      if (s.onKey) {
        if (key) s.onKey(self(), key);
      } else if (s.on && id > 0) {
        (self().*s.on)();
      }
      return;
    }
  }

  // A flow-out that sends every attribute from start on; collections below start
  // count as synced. Made with start 6 it sends the whole entity, with 0x7fffffff
  // nothing but what handlers mark later.
  Orb::Ptr<Orb::NboAttrLog::FlowOut> flowOutIs(Orb::Ptr<Out> const& out,
                                               Orb::ConnectDesc const& desc, bool flag,
                                               Orb::AttributeId start) override {
    auto fo = Orb::make<typename Self::FlowOut>(out, this, desc, flag, start);
    for (StreamAttr const& a : streamLayout<X>())
      fo->dirtyBitIs(a.dirtyBit, a.kind == StreamKind::Collection ? start > a.id : a.id >= start);
    return fo;
  }

  // Releases what a flow-out keeps to resume: a string's read position and key, and a
  // snapshot's bookmark.
  void freeResyncState(Orb::Ptr<Orb::NboAttrLog::FlowOut> const& fo) override {
    if (!fo) return;
    StreamAttr const* a = streamLayout<X>().find(fo->attrId());
    if (!a) return;
    if (a->kind == StreamKind::Collection || a->kind == StreamKind::History)
      fo->bookmarkIs(nullptr);
    if (a->kind == StreamKind::String) fo->valueIterIs(nullptr);
    if (a->pieces) {
      fo->valueIterIs(nullptr);
      fo->valueIterKeyIs(nullptr);
    }
  }

  Orb::AttributeId handleAttrFlowOut(Orb::AttributeId start) override;

  void doSerializeOrphan() override {
    X const* x = entity();
    if (!nboAttrLogOut() || !x) return;
    Orb::Name const name = x->name();
    this->writeOrphan(X::_fwkType()->fullTypeName(), Self::kHasName ? &name : nullptr);
    this->doThis();
  }

  // A message for the entity: every type's messages go to receive(); a type with ids of
  // its own (Config) overrides this and calls receive() for the rest.
  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions options,
                                 unsigned int size, Orb::Ptr<In> const& in) override {
    receive(id, options, size, in);
  }

  // A message for the entity (Self's override calls this for the ids it has no code of
  // its own for). Without in, the message is an update from the peer of this output,
  // applied through the entity's setters: the entity's notification finds this adapter
  // with isApplyingUpdate set (the dispatch ends it in place of the call, see
  // NotifieeConstBase::echoEnded), so nothing returns to the peer, while the entity's
  // other adapters pass it on. With in, the peer asks for the current value,
  // which the handler sends. Everything is read before anything is applied: a bad
  // payload throws and leaves the entity as it was.
  void receive(Orb::AttributeId id, DeserializationOptions options, unsigned int size,
               Orb::Ptr<In> const& in) {
    // The output holds its reverse input for as long as this call: no count is taken.
    In* input = in.ptr();
    // A returned update is checked before anything of it is read, whatever its id: the
    // sync mode (135) and ids left to the framework are updates from the peer too.
    std::optional<Orb::ApplyingUpdateAnchor> applying;
    if (!input) {
      if (!nboAttrLogOut()) return;
      input = nboAttrLogOut()->reverseLog().ptr();
      if (!input) return;
      if (this->isApplyingUpdate()) throw Orb::Exception("entity reactor is already active");
      applying.emplace(this);
      if (this->isRemoteReadOnly() && !this->readOnlyRemoteOk(id) &&
          !this->convertedToWritable(false))
        throw Orb::Exception(Orb::String8(std::string("write-update from readonly proxy: ") +
                                          std::string(entity()->name().view()) +
                                          " peerName: " + std::string(this->peerName().view())));
    }
    auto const [row, a] = stepWithAttr(id < 0 ? -id : id);
    // A negative id is a key's removal: only a collection has one.
    if (row && id < 0 && !keyed(*a)) return this->doBaseOrbNboAttrLogSaMsg(id, options, size, in);
    if (!row || !row->receive) return this->doBaseOrbNboAttrLogSaMsg(id, options, size, in);
    if (pieces(id, *a) && this->msgChannel()) this->msgChannel()->modeIs(1);
    if (applying) return row->receive(self(), *input, size, true);
    if (a->kind != StreamKind::String) row->receive(self(), *input, size, false);
    if (row->on) (self().*row->on)();
  }

  // Adds the piece in the input to the partial string of Set's attribute and, once the
  // string is whole, applies it.
  template <class Set>
  void assembleString(Orb::NboAttrLog::In& in, unsigned int size, Set set) {
    Orb::AttributeId const id = in.header().attrId;
    Orb::NboAttrLog::Demuxer* d = this->streamDemuxer();
    Orb::NboAttrLog::FlowIn* flowIn = d ? d->flowIn(this->entityId()) : nullptr;
    if (flowIn && flowIn->iter() && flowIn->aid() != id)
      Orb::throwRangeException("attribute log: a piece of attribute " + std::to_string(id) +
                               " while attribute " + std::to_string(flowIn->aid()) +
                               " is being assembled");
    Orb::String8::Iterator own;
    Orb::String8::Iterator* partial = flowIn ? Orb::orbFlowInIterator(flowIn, id, false) : &own;
    if (size != 0) {
      Orb::ConnectionInSizeAnchor limit(&in, size);
      in >> *partial;
    }
    if (partial->complete()) {
      Orb::String8 const whole = partial->take();
      if (flowIn) {
        Orb::orbFlowInIteratorDel(flowIn, id);
        d->flowInDel(this->entityId());
      }
      (orbNotifierEntity()->*set)(whole);
    } else if (!flowIn && d) {
      Orb::orbFlowInIteratorIs(d->flowInIs(this->entityId()), id, std::move(own));
    }
  }

  // A transaction for a string (prompt, aaaProvider): an abort or end drops the partly
  // received value. True when the framework base is to hear of it.
  bool stringTransaction(Orb::AttributeId id, AttrTransactionType type) {
    Orb::NboAttrLog::Demuxer* d = this->streamDemuxer();
    if (!d) return false;
    Orb::NboAttrLog::FlowIn* flowIn = d->flowIn(this->entityId());
    if (!flowIn && !this->isSyncModeChanging() && type == attrTransactionBegin) {
      flowIn = d->flowInIs(this->entityId());
      flowIn->aidIs(id);
    }
    if (!flowIn || flowIn->aid() != id) return false;
    if (type == attrTransactionEnd) flowIn->handlingTransactionIs(true);
    if (type == attrTransactionAbort || type == attrTransactionEnd) {
      Orb::orbFlowInIteratorDel(flowIn, id);
      d->flowInDel(this->entityId());
    }
    return true;
  }

  // Steps 1 to 5 of every handler. Send leaves isApplyingUpdate to the caller's anchor;
  // a read-only adapter that cannot become writable throws here, the bit cleared.
  Guard guard(Orb::AttributeId id) {
    if (this->isSyncModeChanging()) return Guard::Quit;
    if (!this->isApplyingUpdate() && this->handlingFlowInFor(id)) return Guard::Quit;
    if (this->isSendSuppressed() || !this->isSendEnabled() || this->isApplyingUpdate() ||
        !nboAttrLogOut()) {
      this->isApplyingUpdateIs(false);
      return Guard::Done;
    }
    if (this->isReadOnly() && !this->convertedToWritable(false)) {
      this->isApplyingUpdateIs(false);
      this->doThrowReadOnly(Orb::Ptr<Orb::OrbAttr const>(keptAttrDescriptor(X::_fwkType(), id)));
    }
    return Guard::Send;
  }

  // The usual state of a writer's adapter, in one test of the flag word and the room:
  // sending enabled and self-scheduling; nothing suppressed, read-only, deferring all,
  // applying, walking or changing the sync mode; an output with room. There the guard
  // lets a change through (but for its look at a half-assembled string, which only a
  // string or a comment can have) and sendsNow sends it at once, touching no flow-out.
  bool sendsPlainly() const {
    constexpr std::uint32_t mask = Base::kIsReadOnly | Base::kIsApplyingUpdate |
                                   Base::kIsSendSuppressed | Base::kIsSyncModeChanging |
                                   Base::kIsSelfScheduling | Base::kIsHandlingScheduledFlowOut |
                                   Base::kIsSendEnabled | Base::kIsDeferringAll;
    constexpr std::uint32_t plain = Base::kIsSelfScheduling | Base::kIsSendEnabled;
    Out const* out = nboAttrLogOut().ptr();
    return (this->orbFlags() & mask) == plain && out && out->hasSufficientBuffer();
  }

  // Clears isApplyingUpdate on every exit of a handler.
  class ApplyingCleared {
   public:
    explicit ApplyingCleared(Base* sa) : sa_(sa) {}
    ~ApplyingCleared() { sa_->isApplyingUpdateIs(false); }
    ApplyingCleared(ApplyingCleared const&) = delete;
    ApplyingCleared& operator=(ApplyingCleared const&) = delete;

   private:
    Base* sa_;
  };

 protected:
  StreamAdapterOf(Orb_BitSet flags, unsigned int n, Orb::Ptr<Out> const& out,
                  Orb::PtrInterface* context)
      : Base(flags, n, out, context) {}

  // Construction steps 2 to 4, run by Self's constructor once Self is built.
  void attach(Orb::Ptr<X> const& entity) {
    reactor_ =
        Self::OrbNboAttrLogSaAdapter_::OrbNboAttrLogSaAdapter_Is(entity, Orb::Ptr<Self>(&self()));
    if (this->wantsWeakReference()) this->isWeakReferenceIs(true);
    Base::isRegisteredNotifieeIs(false);
    notifierIs(entity);
  }

  Self& self() { return static_cast<Self&>(*this); }
  // The step of id and its place in the stream, paired once per type: every received
  // message looks both up.
  struct StepAttr {
    StreamStep<Self> const* step = nullptr;
    StreamAttr const* attr = nullptr;
  };
  static StepAttr stepWithAttr(Orb::AttributeId id) {
    // The pairs in step order, and for each id from the least to the greatest the place
    // of its pair plus one (0: no step): one look, not a search.
    struct Index {
      std::vector<StepAttr> pairs;
      std::vector<std::uint8_t> at;
      Orb::AttributeId least = 0;
    };
    static Index const index = [] {
      Index x;
      std::span<StreamStep<Self> const> const steps = Self::streamSteps();
      if (steps.empty()) return x;
      Orb::AttributeId most = steps.front().id;
      x.least = most;
      for (StreamStep<Self> const& s : steps) {
        x.least = std::min(x.least, s.id);
        most = std::max(most, s.id);
        x.pairs.push_back({&s, &streamLayout<X>().at(s.id)});
      }
      x.at.assign(static_cast<std::size_t>(most - x.least) + 1, 0);
      for (std::size_t i = x.pairs.size(); i-- > 0;)
        x.at[static_cast<std::size_t>(steps[i].id - x.least)] = static_cast<std::uint8_t>(i + 1);
      return x;
    }();
    if (id < index.least) return {};
    auto const k = static_cast<std::size_t>(id - index.least);
    if (k >= index.at.size() || !index.at[k]) return {};
    return index.pairs[index.at[k] - 1];
  }
  X const* entity() const {
    if (reactor_) return reactor_->notifier();
    return static_cast<X const*>(notifierRaw());
  }

  // --- Writing ----------------------------------------------------------------------

  // A message of id written whole, with at most payloadBound bytes between its tokens
  // (see Out::Message); the bound, where the caller knows it exactly, keeps the output
  // taking and refusing what the << operators would.
  Out::Message message(Orb::AttributeId id, StreamAttr const& a, std::size_t payloadBound) {
    return Out::Message(
        *nboAttrLogOut(),
        Orb::NboAttrLog::MsgHeader(this->entityId(), id, a.sizeFlag, a.fixedSize, 0, 0),
        payloadBound);
  }
  // The same for an attribute whose payload has no fixed size (a collection's entry):
  // its header's fields are constants but for the entity id, and are encoded as such.
  Out::Message variableMessage(Orb::AttributeId id, std::size_t payloadBound) {
    return Out::Message(*nboAttrLogOut(),
                        Orb::NboAttrLog::MsgHeader(this->entityId(), id, kVariableSizeFlag,
                                                   kVariableFixedSize, 0, 0),
                        payloadBound);
  }
  // The bytes the next piece of it takes in a message: its three words and its text.
  static std::size_t pieceBound(Out const& out, Orb::String8::IteratorConst const& it) {
    std::size_t const total = it.text().size();
    std::size_t const rest = total - std::min(it.position(), total);
    return 12 + std::min(rest, out.pieceLimit());
  }

  // A scalar handler: Get is the entity's accessor, read as the message is written, so
  // a deferred attribute goes out with its latest value.
  template <auto Get>
  void sendScalar(Orb::AttributeId id) {
    if (guard(id) != Guard::Send) return;
    ApplyingCleared cleared(this);
    StreamAttr const& a = streamLayout<X>().at(id);
    bool const now = sendsNow(id);
    if (auto* fo = flowOut(); fo && (!now || !this->isSelfScheduling()))
      deferredIs(*fo, id, a, !now);
    if (!now) return;
    auto const v = (entity()->*Get)();
    EncodedSize size;
    writeItem(size, v);
    Out::Message m = message(id, a, size.bytes());
    writeItem(m, v);
    m.close();
  }

  // A string serializer (prompt, aaaProvider). True: the whole value went out, or
  // nothing was to be sent; false: the rest waits in the flow-out for the walk.
  //
  // A string whose read position the flow-out holds continues from there when the walk
  // resumes it, whatever the scheduling mode (starting again at piece 1 would store a
  // second position and send the reader a mix). A change that arrives while an earlier
  // value is partly sent aborts that transfer (the walk sends the abort marker first)
  // and restarts it with the new value: finishing the old value instead would leave the
  // reader with a value that is no longer the entity's, and the new one never sent.
  template <auto Get>
  bool serializeString(Orb::AttributeId id) {
    Guard const g = guard(id);
    if (g != Guard::Send) return g == Guard::Done;
    ApplyingCleared cleared(this);
    StreamAttr const& a = streamLayout<X>().at(id);
    Orb::Ptr<Out> const& out = nboAttrLogOut();
    bool const walking = this->isHandlingScheduledFlowOut();
    auto* fo = flowOut();
    bool const partly = fo && holdsStringPosition(*fo);
    Orb::String8::IteratorConst it((entity()->*Get)(), 0);

    if (partly && !walking) {
      fo->pendingAbortIs(id, true);
      Orb::orbFlowOutValueDeq(fo);
      Orb::orbFlowOutValueEnq(fo, it);
      fo->dirtyBitIs(a.dirtyBit, true);
      fo->attrIdIs(id);
      return false;
    }
    if (partly) {
      it = Orb::orbFlowOutValueDeq(fo);
    } else if (fo && !walking && !this->isSelfScheduling()) {
      this->prepareImmediateTransmission(id, true);
      deferredIs(*fo, id, a, true);
      return false;
    }
    bool const direct = !(fo && (walking || partly));
    if (direct && fo && fo->valueIter()) {
      // A comment is partly sent: the reader assembles one string at a time, so this one
      // waits for the walk instead of starting in between.
      deferredIs(*fo, id, a, true);
      return false;
    }
    bool first = true;
    do {
      if (direct) {
        if (!first || out->freeSpace() <= kFirstPieceRoom ||
            (this->isSelfScheduling() && this->isDeferringAll()))
          return deferString(id, a, it);
      } else if ((walking && !this->continueFlowOut()) || !out->hasFreeSpaceFigure() ||
                 out->freeSpace() < out->maxMessageSize()) {
        Orb::orbFlowOutValueEnq(fo, it);
        return false;
      }
      Out::Message m = message(id, a, pieceBound(*out, it));
      m << it;
      m.close();
      first = false;
    } while (it.position() < it.text().size());
    return true;
  }

  // Whether a message for id goes out now: always inside the walk; otherwise the
  // framework decides (not self-scheduling) or the room and isDeferringAll do. "Later"
  // leaves a flow-out (when the adapter has a demultiplexer) whose attribute id is id,
  // which lowers the walk's resume point to it; the caller marks what waits.
  bool sendsNow(Orb::AttributeId id) {
    if (this->isHandlingScheduledFlowOut()) return true;
    bool const sufficient = nboAttrLogOut()->hasSufficientBuffer();
    if (!this->isSelfScheduling()) {
      if (this->prepareImmediateTransmission(id, !sufficient)) return true;
      if (auto* fo = flowOut()) fo->attrIdIs(id);
      return false;
    }
    if (sufficient && !this->isDeferringAll()) return true;
    deferIntoNewFlowOut(id);
    return false;
  }

  void onIsNondestructingSend() { sendScalar<&X::isNondestructing>(Orb::kIsNondestructingAttrId); }

 protected:
  // Marks id (not) to be sent by the walk. A deferred id also becomes the flow-out's
  // attribute id, which lowers the walk's resume point to it: a change deferred after
  // the walk's start would otherwise never be visited.
  static void deferredIs(auto& fo, Orb::AttributeId id, StreamAttr const& a, bool deferred) {
    fo.dirtyBitIs(a.dirtyBit, deferred);
    if (deferred) fo.attrIdIs(id);
  }

  // A piece of a string or of a comment: it puts the message channel in mode 1.
  static bool pieces(Orb::AttributeId id, StreamAttr const& a) {
    return a.kind == StreamKind::String || (a.pieces && id > 0);
  }
  static bool keyed(StreamAttr const& a) {
    return a.kind == StreamKind::Collection || a.kind == StreamKind::History;
  }

  // A stored read position without a key is the string attribute's: each type has at
  // most one, and a comment's position always comes with its key.
  static bool holdsStringPosition(Orb::NboAttrLog::FlowOut const& fo) {
    return fo.valueIter() && !fo.valueIterKey();
  }

  auto* deferIntoNewFlowOut(Orb::AttributeId id) {
    if (auto* d = this->streamDemuxer())
      d->createFlowOut(this, emptyConnectDesc(), false, kHandlerFlowOutStart);
    auto* fo = flowOut();
    if (fo) fo->attrIdIs(id);
    return fo;
  }

  bool deferString(Orb::AttributeId id, StreamAttr const& a,
                   Orb::String8::IteratorConst const& it) {
    auto* fo = deferIntoNewFlowOut(id);
    if (!fo) return false;
    fo->dirtyBitIs(a.dirtyBit, true);
    fo->outstandingKeysIs(1);
    if (fo->valueIter()) return false;  // another string's position waits: start over later
    Orb::orbFlowOutValueEnq(fo, it);
    return false;
  }

 private:
  Orb::Ptr<Reactor> reactor_;
};

// The scheduled walk over Self::streamSteps(): 0 once everything pending has gone out,
// otherwise the id to resume at.
//
// Three points differ from a literal reading of the walk: the steps touch the flow-out
// only when there is one; a scalar's dirty bit is cleared when its handler has sent it
// (else every later walk would send it again); and a string or collection step that
// could not finish ends the walk with its own id, so the framework never hears
// "complete" while something is still deferred for lack of room.
template <class X, class Self>
Orb::AttributeId StreamAdapterOf<X, Self>::handleAttrFlowOut(Orb::AttributeId start) {
  auto* fo = flowOut();
  Orb::HandlingScheduledFlowOutAnchor anchor(this, fo != nullptr);
  if (fo) {
    fo->orbDataBitsIs(fo->orbDataBits() & ~Orb::NboAttrLog::FlowOut::kSuspended);
    std::vector<Orb::AttributeId> const aborts = fo->pendingAbort();
    for (Orb::AttributeId id : aborts) {
      this->sendTransactionMarker(id, attrTransactionAbort, 0);
      fo->pendingAbortDel(id);
    }
  }
  if (start <= 5) {
    if (Orb::AttributeId r = Base::handleAttrFlowOut(start)) return r;
    if (!this->continueFlowOut()) return Orb::kIsNondestructingAttrId;
    start = Orb::kIsNondestructingAttrId;
  }
  StreamLayout const& layout = streamLayout<X>();
  std::span<StreamStep<Self> const> const steps = Self::streamSteps();
  std::size_t i = 0;
  Orb::AttributeId waiting = 0;  // a step passed over that still has work
  while (i < steps.size() && steps[i].id < start) ++i;
  if (i == steps.size() || steps[i].id != start) return 0;
  for (; i < steps.size(); ++i) {
    StreamStep<Self> const& s = steps[i];
    StreamAttr const& a = layout.at(s.id);
    Orb::AttributeId const next = i + 1 < steps.size() ? steps[i + 1].id : 0;
    bool done = true;
    if (fo) fo->attrIdIs(s.id);
    switch (a.kind) {
      case StreamKind::Scalar:
        if (fo && fo->dirtyBit(a.dirtyBit)) {
          fo->dirtyBitIs(a.dirtyBit, false);
          try {
            (self().*s.on)();
          } catch (...) {
            fo->dirtyBitIs(a.dirtyBit, true);
            throw;
          }
        }
        break;
      case StreamKind::String:
        if (fo && fo->valueIterKey()) {
          // A comment holds the flow-out's one read position: this string waits until
          // it is through, and the walk must come back for it.
          if (fo->dirtyBit(a.dirtyBit) && !waiting) waiting = s.id;
        } else if (fo && (fo->valueIter() || fo->dirtyBit(a.dirtyBit))) {
          done = (self().*s.serialize)();
          fo->dirtyBitIs(a.dirtyBit, !done);
        }
        break;
      case StreamKind::History:
        if (fo && fo->dirtyBit(a.dirtyBit) && s.serialize) {
          done = (self().*s.serialize)();
          fo->dirtyBitIs(a.dirtyBit, !done);
        }
        break;
      case StreamKind::Collection:
        if (s.serialize) done = (self().*s.serialize)();
        break;
    }
    if (fo && fo->isSuspended()) return s.id;
    if (!done) return s.id;
    if (!this->continueFlowOut()) {
      if (waiting) return waiting;
      if (a.kind == StreamKind::Scalar) return next;
      return next && fo && fo->hasDirtyAttributes() ? next : 0;
    }
  }
  return waiting;
}

// --- The entity's operations that make an adapter ----------------------------------

template <class X>
Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> EntityBase<X>::orbNboAttrLogSaIs(
    Orb_BitSet flags, unsigned int n, Orb::Ptr<Orb::NboAttrLog::Out> const& out,
    Orb::PtrInterface* context) {
  using Sa = typename X::OrbNboAttrLogSa;
  if (!out) Orb::throwRangeException("null ValidPtr");
  Orb::Ptr<Orb::NboAttrLog::Out const> const key(out.ptr());
  if (Orb::Ptr<Orb::Entity::OrbNboAttrLogSa> found = orbNboAttrLogSa(key)) {
    if (dynamic_cast<Sa*>(found.ptr())) {
      constexpr Orb_BitSet mask = Orb::Entity::OrbNboAttrLogSa::notificationBitMask();
      if ((found->orbFlags() & mask) != (flags & mask)) found->notificationFlagsIs(flags);
      return found;
    }
    orbNboAttrLogSaDel(key);
  }
  Orb::Ptr<Sa> sa =
      Orb::Ptr<Sa>::adopt(new Sa(flags, Orb::Ptr<X>(&static_cast<X&>(*this)), n, out, context));
  sa->hasNotificationActiveIs(true);
  return sa;
}

}  // namespace Cli
