// Replication health: one entity per connection (Endpoint::health()) that says how well
// the peer keeps up. It is an ordinary entity of the framework: type "Orb::NboAttrLogHealth"
// in the catalogue (filed with the first connection), attributes read by name or id through its
// reflective interface (OrbType::genericIf(entity, isConst)), and every change told to its
// notifiees and to the observers of its reflective interfaces, so a watcher sees a slow reader fall
// behind (dirtyAttributes, dirtyKeys and waitingBytes rise, freeBufferSpace falls) and catch up.
//
// The endpoint refreshes it at the end of each flush, receive and flow-out drain; a
// setter that finds its value unchanged notifies nobody. All attributes are read-only
// through the reflective interface (a write is "operation 128 not supported").
//
// STREAMING. A served connection may publish its own health on itself
// (ListenOptions::publishHealth, Endpoint::publishHealth), so the reader sees how the
// writer sees it. The type's adapter never sends at once: a change sets a dirty bit,
// and the endpoint sends the dirty attributes at most once per drain, ahead of the
// other flow-outs (so health gets through to a slow reader as soon as there is room).
// The health's own messages are left out of every figure it reports (counts, bytes,
// waiting bytes, free space, dirty counts, snapshot, resync time), so sending it never
// changes it and an idle connection sends no health at all. Each attribute is one
// message with its id: bool and 32-bit numbers sizeFlag 0 (fixedSize 1 and 4), doubles
// 8 bytes and strings a whole string, sizeFlag 1. A reader's copy is made from the
// orphan (newEntity reads the name); a peer that writes to a published health is
// refused.
//
//   id   name                    type     meaning
//   258  peerUid                 U32      the peer's uid (SO_PEERCRED; uid_t(-1) unknown)
//   259  peerPid                 I32      the peer's pid (0 unknown)
//   260  messagesWritten         F64      messages written to the output (counts are
//   261  bytesSent               F64      bytes handed to the transport   doubles: exact
//                                                                        to 2^53, never wrap)
//   262  waitingBytes            U32      bytes in the output not yet taken by the transport
//   263  freeBufferSpace         U32      Out::freeSpace()
//   264  dirtyAttributes         U32      sum of FlowOut::dirtyAttributes() of pending flow-outs
//   265  dirtyKeys               U32      sum of FlowOut::dirtyKeys() of pending flow-outs
//   266  snapshotInProgress      bool     a mount's snapshot (sync mode 2 .. 1) is under way
//   267  bookmark                String   "<attribute id> <key>" of the first pending flow-out
//                                         holding a bookmark, empty when none does
//   268  lastResyncTime          F64      seconds since the epoch when the last snapshot ended
//                                         (sync mode 1 sent), 0 before
//   269  lastAbortOrDisconnect   String   the last abort marker sent ("abort of attribute <id>
//                                         of entity <low>/<high>"), failed flow-out, or reason
//                                         the connection ended; empty before any
//   270  connected               bool     the connection is open
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "Orb/Entity.h"
#include "Orb/GenericIf.h"
#include "Orb/ListRaw.h"
#include "Orb/String.h"

namespace Orb::NboAttrLog {

class NboAttrLogHealth : public Entity {
 public:
  class NotifieeConst;
  class GenericIf_;
  class OrbNboAttrLogSa;

  enum Attr : AttributeId {
    kPeerUid = 258,
    kPeerPid,
    kMessagesWritten,
    kBytesSent,
    kWaitingBytes,
    kFreeBufferSpace,
    kDirtyAttributes,
    kDirtyKeys,
    kSnapshotInProgress,
    kBookmark,
    kLastResyncTime,
    kLastAbortOrDisconnect,
    kConnected,
    kLastAttr = kConnected
  };

  explicit NboAttrLogHealth(Name name);
  ~NboAttrLogHealth() override;

  unsigned int peerUid() const { return peerUid_; }
  int peerPid() const { return peerPid_; }
  double messagesWritten() const { return messagesWritten_; }
  double bytesSent() const { return bytesSent_; }
  unsigned int waitingBytes() const { return waitingBytes_; }
  unsigned int freeBufferSpace() const { return freeBufferSpace_; }
  unsigned int dirtyAttributes() const { return dirtyAttributes_; }
  unsigned int dirtyKeys() const { return dirtyKeys_; }
  bool snapshotInProgress() const { return snapshotInProgress_; }
  String8 const& bookmark() const { return bookmark_; }
  Seconds lastResyncTime() const { return lastResyncTime_; }
  String8 const& lastAbortOrDisconnect() const { return lastAbortOrDisconnect_; }
  bool connected() const { return connected_; }

  // Each stores and notifies when the value differs (the endpoint calls them).
  void peerUidIs(unsigned int v) { set(peerUid_, v, kPeerUid); }
  void peerPidIs(int v) { set(peerPid_, v, kPeerPid); }
  void messagesWrittenIs(double v) { set(messagesWritten_, v, kMessagesWritten); }
  void bytesSentIs(double v) { set(bytesSent_, v, kBytesSent); }
  void waitingBytesIs(unsigned int v) { set(waitingBytes_, v, kWaitingBytes); }
  void freeBufferSpaceIs(unsigned int v) { set(freeBufferSpace_, v, kFreeBufferSpace); }
  void dirtyAttributesIs(unsigned int v) { set(dirtyAttributes_, v, kDirtyAttributes); }
  void dirtyKeysIs(unsigned int v) { set(dirtyKeys_, v, kDirtyKeys); }
  void snapshotInProgressIs(bool v) { set(snapshotInProgress_, v, kSnapshotInProgress); }
  void bookmarkIs(String8 v) { set(bookmark_, std::move(v), kBookmark); }
  void lastResyncTimeIs(Seconds v) { set(lastResyncTime_, v, kLastResyncTime); }
  void lastAbortOrDisconnectIs(String8 v) {
    set(lastAbortOrDisconnect_, std::move(v), kLastAbortOrDisconnect);
  }
  void connectedIs(bool v) { set(connected_, v, kConnected); }

  // The name of attribute id ("dirtyKeys"), the framework's names for its own ids.
  String8 attributeString(AttributeId id) const override;
  ListRaw<NotifieeConst>& notifieeList() const { return list_; }

  // Filed as "Orb::NboAttrLogHealth", derived from Orb::Entity; makes GenericIf_, and
  // copies from an orphan message (newEntity reads the name).
  static OrbType* _fwkType();
  OrbType const* fwkType() const override { return _fwkType(); }

  bool orbHasAttrLogInterface() const override { return true; }
  Ptr<Entity::OrbNboAttrLogSa> orbNboAttrLogSaIs(PtrInterface::NotifieeConst::Orb_BitSet flags,
                                                 unsigned int n, Ptr<NboAttrLog::Out> const& out,
                                                 PtrInterface* context) override;
  Ptr<Entity::OrbNboAttrLogSa> orbNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) override;
  using Entity::orbNboAttrLogSa;

 private:
  template <class T, class U>
  void set(T& field, U&& v, AttributeId id) {
    if (field == v) return;
    field = std::forward<U>(v);
    notify(id);
  }
  void notify(AttributeId id);

  unsigned int peerUid_ = static_cast<unsigned int>(-1);
  int peerPid_ = 0;
  double messagesWritten_ = 0, bytesSent_ = 0;
  unsigned int waitingBytes_ = 0, freeBufferSpace_ = 0, dirtyAttributes_ = 0, dirtyKeys_ = 0;
  bool snapshotInProgress_ = false, connected_ = true;
  String8 bookmark_, lastAbortOrDisconnect_;
  Seconds lastResyncTime_ = 0;
  mutable ListRaw<NotifieeConst> list_;
};

// An observer of a health entity: onHealth(id) after each change of attribute id.
class NboAttrLogHealth::NotifieeConst : public Entity::NotifieeConst {
 public:
  ~NotifieeConst() override;
  virtual void onHealth(AttributeId) {}
  NboAttrLogHealth const* notifier() const {
    return static_cast<NboAttrLogHealth const*>(notifierRaw());
  }
  void notifierIs(Ptr<PtrInterface const> const& n) override;
  void isRegisteredNotifieeIs(bool b) const override;
};

// The reflective interface: every attribute of the table above by name or id, read only;
// a companion notifiee passes each change to the interface's observers (deferred while
// its activity defers).
class NboAttrLogHealth::GenericIf_ : public GenericIfEntity {
 public:
  GenericIf_(Ptr<NboAttrLogHealth> const& h, bool isConst);
  ~GenericIf_() override;
  NboAttrLogHealth const* health() const { return static_cast<NboAttrLogHealth const*>(entity()); }
  OrbType const* type() const override { return NboAttrLogHealth::_fwkType(); }
  AttributeId attributeId(String8 name) const override;
  String8 attributeString(AttributeId id) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  Ptr<GenericIf> clone() override;
  Ptr<GenericIf const> clone() const override;
  void handleNotification(ActivityConfig* cfg) override;
  // The companion's reactor.
  void onHealth(AttributeId id);

 private:
  class Companion;
  Ptr<Companion> companion_;
};

}  // namespace Orb::NboAttrLog
