// Stream adapters: the objects that copy an entity's changes onto an attribute log and
// apply the messages that arrive for it. A notifiee whose reactor is an
// Entity::OrbNboAttrLogSa is put at the head of its notifier's list, so the log hears of
// each change before any other observer.
//
// One adapter binds one entity to one output (Orb/NboAttrLog.h). A type's adapter
// derives from Entity::OrbNboAttrLogSa and overrides the handlers of its attributes; the
// base holds the state the framework keeps for it (output, demultiplexer, entity id,
// sync mode, message channel, flow-out, flag word) and the operations that only the
// framework decides.
//
// FLAG WORD (orbFlags()). The framework sets every bit but isApplyingUpdate (0x10),
// isSyncModeChanging (0x2000) and isHandlingScheduledFlowOut (0x400000), which adapters
// set and clear around what they do. A connection's adapters are built with
// kDefaultFlags: sending enabled, self-scheduling (a handler sends at once while the
// output has room and defers into a flow-out otherwise), weak (the mount keeps the
// entity alive, not the adapter). An adapter on a connection accepted read-only gets
// isRemoteReadOnly: what the peer writes back is refused.
//
// FRAMEWORK DECISIONS an adapter relies on:
//   continueFlowOut()               true while the output has sufficient buffer
//   prepareImmediateTransmission    with deferring false: true inside the walk
//     (id, deferring)               (isHandlingScheduledFlowOut), and outside it when the
//                                   output has room and no flow-out is pending. Otherwise
//                                   false, after making sure a flow-out exists and that
//                                   its walk resumes no later than id.
//   handlingFlowInFor(id)           true while a received string of id is half assembled
//   convertedToWritable(false)      false: an adapter is never made writable, so a
//                                   read-only one (or one with a read-only peer) stays so
//   readOnlyRemoteOk(id)            false: a read-only peer may not write any attribute
#pragma once

#include <cstdint>

#include "Orb/Attr.h"
#include "Orb/Entity.h"
#include "Orb/ListRaw.h"
#include "Orb/NboAttrLog.h"

namespace Orb {

namespace NboAttrLog {
class FlowOut;
class Demuxer;
class AttrRun;
// A channel several adapters may share for one peer; only its mode is kept.
class MsgChannel : public VFPtrInterface {
 public:
  std::uint32_t mode() const { return mode_; }
  void modeIs(std::uint32_t m) { mode_ = m; }

 private:
  std::uint32_t mode_ = 0;
};
}  // namespace NboAttrLog
struct ConnectDesc;

// 0 none, 1 synchronised, 2 resynchronising, 3 message channel (see Orb/NboAttrLog.h).
enum SyncMode : std::uint32_t {
  syncModeNone = 0,
  syncModeSynchronised = 1,
  syncModeResynchronising = 2,
  syncModeChannel = 3
};
// Throws RangeException "attribute log: sync mode <v> out of range" above 3.
SyncMode SyncModeInstance(std::uint32_t v);

class StreamAdapter : public PtrInterface::NotifieeConst {
 public:
  enum AttrTransactionType : std::uint8_t {
    attrTransactionBegin = 0,
    attrTransactionAbort = 1,
    attrTransactionEnd = 2
  };
  // Passed through to the framework base; no bit is defined.
  using DeserializationOptions = std::uint32_t;

  ~StreamAdapter() override;
  bool isStreamAdapter() const override { return true; }
};

class Entity::OrbNboAttrLogSa : public StreamAdapter {
 public:
  using Out = NboAttrLog::Out;
  using In = NboAttrLog::In;
  using FlowOut = NboAttrLog::FlowOut;

  static constexpr std::uint32_t kIsReadOnly = 0x4;
  static constexpr std::uint32_t kIsRemoteReadOnly = 0x8;
  static constexpr std::uint32_t kIsApplyingUpdate = 0x10;
  static constexpr std::uint32_t kIsSendSuppressed = 0x120;
  static constexpr std::uint32_t kWantsWeakReference = 0x40;
  static constexpr std::uint32_t kIsSyncModeChanging = 0x2000;
  static constexpr std::uint32_t kIsSelfScheduling = 0x100000;
  static constexpr std::uint32_t kIsHandlingScheduledFlowOut = 0x400000;
  static constexpr std::uint32_t kIsSendEnabled = 0x4000000;
  static constexpr std::uint32_t kIsDeferringAll = 0x8000000;
  static constexpr Orb_BitSet kDefaultFlags =
      kIsSendEnabled | kIsSelfScheduling | kWantsWeakReference;
  // The flags a caller chooses (orbNboAttrLogSaIs compares them under this mask).
  static constexpr Orb_BitSet notificationBitMask() {
    return kIsReadOnly | kIsRemoteReadOnly | kIsSendSuppressed | kWantsWeakReference |
           kIsSelfScheduling | kIsSendEnabled | kIsDeferringAll;
  }

  // An adapter bound to nothing (no output, no entity id).
  OrbNboAttrLogSa();
  // Bound to out: its demultiplexer is the one of out's connection, its entity id a new
  // unified one (the framework replaces it with entityIdIs for a copy made from a
  // stream), its flag word flags under notificationBitMask(). It registers itself with
  // the demultiplexer, which holds it. n and context are the caller's bookkeeping.
  OrbNboAttrLogSa(Orb_BitSet flags, unsigned int n, Ptr<Out> const& out, PtrInterface* context);
  ~OrbNboAttrLogSa() override;

  // Flag word.
  std::uint32_t orbFlags() const { return flags_; }
  void orbFlagsIs(std::uint32_t f) { flags_ = f; }
  bool orbFlag(std::uint32_t mask) const { return flags_ & mask; }
  void orbFlagIs(std::uint32_t mask, bool b) { flags_ = b ? flags_ | mask : flags_ & ~mask; }
  bool isReadOnly() const { return orbFlag(kIsReadOnly); }
  bool isRemoteReadOnly() const { return orbFlag(kIsRemoteReadOnly); }
  bool isApplyingUpdate() const { return orbFlag(kIsApplyingUpdate); }
  void isApplyingUpdateIs(bool b) { orbFlagIs(kIsApplyingUpdate, b); }
  bool isSendSuppressed() const { return orbFlag(kIsSendSuppressed); }
  bool wantsWeakReference() const { return orbFlag(kWantsWeakReference); }
  bool isSyncModeChanging() const { return orbFlag(kIsSyncModeChanging); }
  void isSyncModeChangingIs(bool b) { orbFlagIs(kIsSyncModeChanging, b); }
  bool isSelfScheduling() const { return orbFlag(kIsSelfScheduling); }
  bool isHandlingScheduledFlowOut() const { return orbFlag(kIsHandlingScheduledFlowOut); }
  void isHandlingScheduledFlowOutIs(bool b) { orbFlagIs(kIsHandlingScheduledFlowOut, b); }
  bool isSendEnabled() const { return orbFlag(kIsSendEnabled); }
  bool isDeferringAll() const { return orbFlag(kIsDeferringAll); }
  // Replaces the bits under notificationBitMask() with flags.
  void notificationFlagsIs(Orb_BitSet flags);

  // State the framework keeps.
  Ptr<Out> const& nboAttrLogOut() const { return out_; }
  NboAttrLog::Demuxer* streamDemuxer() const { return demuxer_; }
  FlowOut* flowOut() const { return flowOut_.ptr(); }
  EntityId entityId() const { return entityId_; }
  // Moves the adapter to id in its demultiplexer.
  void entityIdIs(EntityId id);
  bool hasUnifiedEntityId() const { return entityId_.isUnified(); }
  SyncMode syncMode() const { return syncMode_; }
  // Stores the mode (a type's adapter overrides it and calls the base).
  virtual void syncModeIs(SyncMode mode) { syncMode_ = mode; }
  Ptr<NboAttrLog::MsgChannel> const& msgChannel() const { return msgChannel_; }
  void msgChannelIs(Ptr<NboAttrLog::MsgChannel> c) { msgChannel_ = std::move(c); }
  // The peer of the connection, as the transport names it.
  String8 peerName() const;

  // The entity this adapter streams (the notifier).
  virtual Entity* orbNotifierEntity();
  virtual Entity const* orbNotifierEntity() const;

  // Framework decisions (see the top of this header).
  virtual bool continueFlowOut() const;
  virtual bool handlingFlowInFor(AttributeId id) const;
  virtual bool convertedToWritable(bool);
  // Throws RangeException "attribute log: attribute <name> of <entity> is read-only".
  [[noreturn]] virtual void doThrowReadOnly(Ptr<OrbAttr const> const& attr) const;
  virtual bool readOnlyRemoteOk(AttributeId id) const;
  virtual bool prepareImmediateTransmission(AttributeId id, bool deferring);

  // Writes a transaction marker for id on the output (no room check: markers are small
  // and bounded by the walk that writes them).
  void sendTransactionMarker(AttributeId id, AttrTransactionType type, unsigned int n);
  // Writes the sync-mode message (135) for this entity.
  void sendSyncMode(SyncMode mode);
  // Writes the orphan message announcing this entity: type name, constructor arguments
  // (name, unless hasName is false), entity id.
  void writeOrphan(String8 const& fullTypeName, Name const* name);

  // Creates this adapter's flow-out; a type's adapter makes its own FlowOut class.
  virtual Ptr<FlowOut> flowOutIs(Ptr<Out> const& out, ConnectDesc const& desc, bool flag,
                                 AttributeId start);
  // Releases the resumable state of fo (bookmarks, stored iterators and keys).
  virtual void freeResyncState(Ptr<FlowOut> const& fo);
  // The framework's part of the walk: ids below 6 belong to it and have nothing to send;
  // returns 0.
  virtual AttributeId handleAttrFlowOut(AttributeId start);
  // The framework's part of a transaction: nothing to do.
  virtual void handleAttrTransaction(AttributeId id, AttrTransactionType type, unsigned int n);
  // A message for this adapter's entity: the base hands every id to
  // doBaseOrbNboAttrLogSaMsg.
  virtual void handleAttrDeserialization(AttributeId id, DeserializationOptions options,
                                         unsigned int size, Ptr<In> const& in);
  // For an adapter that handlesAttrRuns(): consecutive attribute messages for it, read
  // with run.next() (see NboAttrLog::AttrRun), in one call instead of one
  // handleAttrDeserialization each. The base hands each to handleAttrDeserialization.
  // Transaction markers, orphans, and any message to an adapter that is read-only for
  // its peer always come one by one; others may too (the first after another entity's).
  virtual void handleAttrRun(NboAttrLog::AttrRun& run);
  bool handlesAttrRuns() const { return handlesAttrRuns_; }
  // Applies framework-owned attributes: 135 (sync mode, applySyncModeMsg). Throws
  // RangeException "attribute log: unknown attribute id <id> for <entity>" for any other.
  void doBaseOrbNboAttrLogSaMsg(AttributeId id, DeserializationOptions options, unsigned int size,
                                Ptr<In> const& in);
  // The sync-mode change of message 135: every adapter held under this entity id in any
  // demultiplexer and streaming the same entity runs syncModeIs(mode) with
  // isSyncModeChanging set; this adapter's message channel goes to mode 3.
  void applySyncModeMsg(SyncMode mode);
  // Announces the entity (orphan message); the base writes its type's full name and name.
  virtual void doSerializeOrphan();
  // Called last by doSerializeOrphan: the entity counts as announced.
  void doThis() { announced_ = true; }
  bool announced() const { return announced_; }

  // For the demultiplexer.
  void flowOutSet(Ptr<FlowOut> fo);
  Ptr<FlowOut> const& flowOutPtr() const { return flowOut_; }
  void detachFromDemuxer() { demuxer_ = nullptr; }

 protected:
  // An adapter whose handleAttrRun takes runs says so once, when it is made.
  void handlesAttrRunsIs(bool b) { handlesAttrRuns_ = b; }

 private:
  Ptr<Out> out_;
  NboAttrLog::Demuxer* demuxer_ = nullptr;
  Ptr<FlowOut> flowOut_;
  Ptr<NboAttrLog::MsgChannel> msgChannel_;
  EntityId entityId_;
  SyncMode syncMode_ = syncModeNone;
  std::uint32_t flags_ = 0;
  bool announced_ = false;
  bool handlesAttrRuns_ = false;
};

// Sets isHandlingScheduledFlowOut to on for its lifetime and restores the old value.
class HandlingScheduledFlowOutAnchor {
 public:
  HandlingScheduledFlowOutAnchor(Entity::OrbNboAttrLogSa* sa, bool on)
      : sa_(sa), saved_(sa->isHandlingScheduledFlowOut()) {
    sa_->isHandlingScheduledFlowOutIs(on);
  }
  ~HandlingScheduledFlowOutAnchor() { sa_->isHandlingScheduledFlowOutIs(saved_); }
  HandlingScheduledFlowOutAnchor(HandlingScheduledFlowOutAnchor const&) = delete;
  HandlingScheduledFlowOutAnchor& operator=(HandlingScheduledFlowOutAnchor const&) = delete;

 private:
  Entity::OrbNboAttrLogSa* sa_;
  bool saved_;
};

// Sets isApplyingUpdate for its lifetime and clears it on every exit.
class ApplyingUpdateAnchor {
 public:
  explicit ApplyingUpdateAnchor(Entity::OrbNboAttrLogSa* sa) : sa_(sa) {
    sa_->isApplyingUpdateIs(true);
  }
  ~ApplyingUpdateAnchor() { sa_->isApplyingUpdateIs(false); }
  ApplyingUpdateAnchor(ApplyingUpdateAnchor const&) = delete;
  ApplyingUpdateAnchor& operator=(ApplyingUpdateAnchor const&) = delete;

 private:
  Entity::OrbNboAttrLogSa* sa_;
};

// The adapter lookups every entity type runs over its notifiee list (N: the type's
// notifiee class).
//
// nboAttrLogSaFind: the stream adapter of self bound to out: with out null, the first
// adapter with a unified entity id on a driver connection; otherwise the adapter whose
// output is out, or the adapter that out's demultiplexer holds under a unified entity id
// of an adapter met on the way and that streams self.
template <class N>
Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaFind(ListRaw<N> const& list, Entity const* self,
                                              Ptr<NboAttrLog::Out const> const& out);
// nboAttrLogSaForMsgChannelFind: another adapter of self sharing other's message channel
// (or, when other has none, one with a unified entity id), or null.
template <class N>
Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaForMsgChannelFind(
    ListRaw<N> const& list, Ptr<Entity::OrbNboAttrLogSa> const& other);
// nboAttrLogSaRemove: what orbNboAttrLogSaDel does for every type: finds self's adapter
// for out and removes it from out's demultiplexer; returns it, or null.
Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaRemove(Entity* self,
                                                Ptr<NboAttrLog::Out const> const& out);

namespace detail {
Entity::OrbNboAttrLogSa* saOfNotifiee(PtrInterface::NotifieeConst const* n);
bool saOnUnifiedInput(Entity::OrbNboAttrLogSa const* sa);
Entity::OrbNboAttrLogSa* saHeldFor(NboAttrLog::Out const* out, EntityId id);
}  // namespace detail

template <class N>
Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaFind(ListRaw<N> const& list, Entity const* self,
                                              Ptr<NboAttrLog::Out const> const& out) {
  for (N* m = list.first(); m; m = ListRaw<N>::next(m)) {
    Entity::OrbNboAttrLogSa* sa = detail::saOfNotifiee(m);
    if (!sa) continue;
    if (!out) {
      if (sa->hasUnifiedEntityId() && detail::saOnUnifiedInput(sa))
        return Ptr<Entity::OrbNboAttrLogSa>(sa);
      continue;
    }
    if (sa->nboAttrLogOut().ptr() == out.ptr()) return Ptr<Entity::OrbNboAttrLogSa>(sa);
    Ptr<NboAttrLog::In> rev = out->reverseLog();
    if (!demuxFor(rev)) return nullptr;
    if (sa->hasUnifiedEntityId()) {
      Entity::OrbNboAttrLogSa* found = detail::saHeldFor(out.ptr(), sa->entityId());
      if (found && found->orbNotifierEntity() == self) return Ptr<Entity::OrbNboAttrLogSa>(found);
    }
  }
  return nullptr;
}

template <class N>
Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaForMsgChannelFind(
    ListRaw<N> const& list, Ptr<Entity::OrbNboAttrLogSa> const& other) {
  for (N* m = list.first(); m; m = ListRaw<N>::next(m)) {
    Entity::OrbNboAttrLogSa* sa = detail::saOfNotifiee(m);
    if (!sa || sa == other.ptr() || !sa->hasUnifiedEntityId() || !detail::saOnUnifiedInput(sa))
      continue;
    if (!other || !other->msgChannel() || sa->msgChannel() == other->msgChannel())
      return Ptr<Entity::OrbNboAttrLogSa>(sa);
  }
  return nullptr;
}

}  // namespace Orb
