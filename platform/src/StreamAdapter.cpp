/*
 * Connects entities to peers: an adapter binds one entity to one output, and a connection's
 * demultiplexer finds the adapter for an entity id. An adapter built with an output takes an id
 * and registers itself with the endpoint's demultiplexer, if there is one, which then holds a
 * count on it. Changes that cannot be written at once wait in the adapter's FlowOut, which
 * createFlowOut also enters on the demultiplexer's list, while FlowIn keeps the iterator of a
 * partly received attribute. A process-wide manager lists the demultiplexers, so that a sync mode
 * message can reach the entity's adapters on other connections too.
 */
#include "Orb/StreamAdapter.h"

#include <algorithm>
#include <cstring>

#include "Orb/Exception.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/NboAttrLogFlow.h"
#include "Orb/Strep.h"

namespace Orb {

namespace {
// Unified ids: odd low words, unique in the process; 1 is the orphan id.
std::uint32_t nextEntityIdLow = 3;
}  // namespace

// The number comes from the peer, so it is checked before the cast: 3 passes, 4 throws.
SyncMode SyncModeInstance(std::uint32_t v) {
  if (v > 3) throwRangeException(format("attribute log: sync mode %u out of range", v));
  return static_cast<SyncMode>(v);
}

StreamAdapter::~StreamAdapter() = default;

Entity::OrbNboAttrLogSa::OrbNboAttrLogSa() = default;

Entity::OrbNboAttrLogSa::OrbNboAttrLogSa(Orb_BitSet flags, unsigned int, Ptr<Out> const& out,
                                         PtrInterface*)
    : out_(out), flags_(flags & notificationBitMask()) {
  if (!out_) throwRangeException("null ValidPtr");
  if (NboAttrLog::Endpoint* e = out_->endpoint()) {
    demuxer_ = e->demuxer();
    if (e->readOnlyPeer()) flags_ |= kIsRemoteReadOnly;
  }
  // The demultiplexer also holds ids the peer chose for its entities: a new local id
  // skips those, or registering it would displace the peer's copy.
  do {
    entityId_ = EntityId(nextEntityIdLow, 0);
    // Steps of two keep the ids odd: 3, 5, 7. At 0xffffffff the sum wraps to 1, the orphan id, and
    // the next line goes back to 3.
    nextEntityIdLow += 2;
    if (nextEntityIdLow < 3) nextEntityIdLow = 3;
  } while (demuxer_ && demuxer_->reactor(entityId_));
  if (demuxer_) demuxer_->reactorIs(this);
}

// The base notifiee releases one count on the notifier: a weak adapter takes it first.
// An adapter whose derived constructor threw dies while its demultiplexer still holds it
// (the base constructor registered it): the demultiplexer forgets it without releasing
// a count, so no dangling adapter stays behind.
Entity::OrbNboAttrLogSa::~OrbNboAttrLogSa() {
  if (demuxer_) demuxer_->reactorForget(this);
  isWeakReferenceIs(false);
}

void Entity::OrbNboAttrLogSa::notificationFlagsIs(Orb_BitSet flags) {
  flags_ = (flags_ & ~notificationBitMask()) | (flags & notificationBitMask());
}

void Entity::OrbNboAttrLogSa::entityIdIs(EntityId id) {
  if (id == entityId_) return;
  // reactorDel gives up the demultiplexer's count, which may be the last one.
  Ptr<OrbNboAttrLogSa> hold(this);
  NboAttrLog::Demuxer* d = demuxer_;
  if (d && d->reactor(entityId_) == this) d->reactorDel(entityId_);
  entityId_ = id;
  if (d) {
    // reactorDel detached the adapter, so its demultiplexer has to be set again. The flow-out and
    // flow-in kept under the old id are gone by now.
    demuxer_ = d;
    d->reactorIs(this);
  }
}

String8 Entity::OrbNboAttrLogSa::peerName() const {
  NboAttrLog::Endpoint* e = out_ ? out_->endpoint() : nullptr;
  return e ? e->peerName() : String8();
}

Entity* Entity::OrbNboAttrLogSa::orbNotifierEntity() {
  return const_cast<Entity*>(dynamic_cast<Entity const*>(notifierRaw()));
}
Entity const* Entity::OrbNboAttrLogSa::orbNotifierEntity() const {
  return dynamic_cast<Entity const*>(notifierRaw());
}

bool Entity::OrbNboAttrLogSa::continueFlowOut() const {
  return out_ && out_->hasSufficientBuffer() && !(flowOut_ && flowOut_->isSuspended());
}

bool Entity::OrbNboAttrLogSa::handlingFlowInFor(AttributeId id) const {
  NboAttrLog::FlowIn* fi = demuxer_ ? demuxer_->flowIn(entityId_) : nullptr;
  return fi && fi->iter() && fi->aid() == id;
}

bool Entity::OrbNboAttrLogSa::convertedToWritable(bool) { return false; }

void Entity::OrbNboAttrLogSa::doThrowReadOnly(Ptr<OrbAttr const> const& attr) const {
  Entity const* e = orbNotifierEntity();
  throwRangeException(format("attribute log: attribute %s of %s is read-only",
                             attr ? attr->name().c_str() : "?", e ? e->name().c_str() : "?"));
}

bool Entity::OrbNboAttrLogSa::readOnlyRemoteOk(AttributeId) const { return false; }

// True lets the caller write the change now; false leaves it to the flow-out walk, for which a
// flow-out is created if there is a demultiplexer.
bool Entity::OrbNboAttrLogSa::prepareImmediateTransmission(AttributeId id, bool deferring) {
  if (deferring) {
  } else if (isHandlingScheduledFlowOut()) {
    return true;  // the walk sends what it visits; it checks the room itself
  } else if (out_ && out_->hasSufficientBuffer() && !flowOut_) {
    // Room in the buffer is not enough: with a flow-out pending, the change joins it instead of
    // overtaking what waits there.
    return true;
  }
  // The new flow-out starts at 0x7fffffff and attrIdIs then lowers its resume point: outside a
  // walk, id 12 makes it 12, and a later 20 leaves it there.
  if (!flowOut_ && demuxer_) demuxer_->createFlowOut(this, ConnectDesc(), false, 0x7fffffff);
  if (flowOut_) flowOut_->attrIdIs(id);  // the walk resumes no later than id
  return false;
}

void Entity::OrbNboAttrLogSa::sendTransactionMarker(AttributeId id, AttrTransactionType type,
                                                    unsigned int n) {
  if (!out_) return;
  {
    NboAttrLog::Out::Message m(
        *out_, NboAttrLog::MsgHeader(entityId_, id, 1, 0, 0, NboAttrLog::kKindTransactionMarker),
        1 + 4);
    m << static_cast<unsigned char>(type) << n;
    m.close();
  }
  // The block above has ended the message, so the endpoint hears of the abort after the marker is
  // written.
  if (type == attrTransactionAbort && out_->endpoint()) out_->endpoint()->abortSent(entityId_, id);
}

void Entity::OrbNboAttrLogSa::sendSyncMode(SyncMode mode) {
  if (!out_) return;
  NboAttrLog::Out::Message m(
      *out_, NboAttrLog::MsgHeader(entityId_, NboAttrLog::kSyncModeAttrId, 0, 4, 0, 0), 4);
  m << static_cast<unsigned int>(mode);
  m.close();
}

// The payload bound is worked out before anything is written: type name "Orb::Entity" (11) and
// name "ab" give 6 + 4 + 11 + 6 + 8 = 35 bytes. Without a name that part is 0, but section 3 is
// still opened and stays empty.
void Entity::OrbNboAttrLogSa::writeOrphan(String8 const& fullTypeName, Name const* name) {
  if (!out_) return;
  String8 const* const text = name;
  // Three sections, the type's name, the constructor's name if any, the entity id.
  std::size_t const bound = 3 * 2 + 4 + fullTypeName.size() + (text ? 4 + text->size() : 0) + 8;
  NboAttrLog::Out::Message m(
      *out_,
      NboAttrLog::MsgHeader(NboAttrLog::kOrphanEntityId, NboAttrLog::kOrphanAttrId, 1, 0, 0, 0),
      bound);
  m.currentPayloadSectionIs(1);
  m << fullTypeName;  // a type id is its name as a string
  m.currentPayloadSectionIs(3);
  if (text) m << *text;
  m.currentPayloadSectionIs(4);
  m << entityId_;
  m.close();
}

// Derived adapters override this to keep more state per flow-out, as the health adapter does with
// its dirty bits.
Ptr<NboAttrLog::FlowOut> Entity::OrbNboAttrLogSa::flowOutIs(Ptr<Out> const& out,
                                                            ConnectDesc const& desc, bool flag,
                                                            AttributeId start) {
  return make<NboAttrLog::FlowOut>(out, this, desc, flag, start);
}

void Entity::OrbNboAttrLogSa::freeResyncState(Ptr<FlowOut> const&) {}

AttributeId Entity::OrbNboAttrLogSa::handleAttrFlowOut(AttributeId) { return 0; }

void Entity::OrbNboAttrLogSa::handleAttrTransaction(AttributeId, AttrTransactionType,
                                                    unsigned int) {}

void Entity::OrbNboAttrLogSa::handleAttrDeserialization(AttributeId id,
                                                        DeserializationOptions options,
                                                        unsigned int size, Ptr<In> const& in) {
  doBaseOrbNboAttrLogSaMsg(id, options, size, in);
}

void Entity::OrbNboAttrLogSa::handleAttrRun(NboAttrLog::AttrRun& run) {
  static Ptr<In> const kNoInput;  // as the reader calls the handler
  while (run.next()) handleAttrDeserialization(run.attrId(), 0, run.size(), kNoInput);
}

void Entity::OrbNboAttrLogSa::doBaseOrbNboAttrLogSaMsg(AttributeId id, DeserializationOptions,
                                                       unsigned int, Ptr<In> const& in) {
  Ptr<In> src = in ? in : (out_ ? out_->reverseLog() : Ptr<In>());
  // Sync mode is the one attribute handled here. Without an input even that id ends in the
  // exception below.
  if (id == NboAttrLog::kSyncModeAttrId && src) {
    applySyncModeMsg(SyncModeInstance(src->nextU32()));
    return;
  }
  Entity const* e = orbNotifierEntity();
  throwRangeException(format("attribute log: unknown attribute id %d for %s", id,
                             e ? e->name().c_str() : "an unbound adapter"));
}

void Entity::OrbNboAttrLogSa::applySyncModeMsg(SyncMode mode) {
  Entity const* self = orbNotifierEntity();
  for (auto it = globalNboAttrLogDemuxerManager().nboDemuxerIterator(); it; ++it) {
    OrbNboAttrLogSa* sa = it->reactor(entityId_);
    // The same id may stand for another entity on another connection, so the adapter found must
    // also belong to this entity.
    if (!sa || sa->orbNotifierEntity() != self || !hasUnifiedEntityId()) continue;
    Ptr<OrbNboAttrLogSa> hold(sa);
    // While this flag is set, adapters such as the health one ignore changes; the catch clears it
    // so that a failed switch does not leave them silent for good.
    sa->isSyncModeChangingIs(true);
    try {
      sa->syncModeIs(mode);
    } catch (...) {
      sa->isSyncModeChangingIs(false);
      throw;
    }
    sa->isSyncModeChangingIs(false);
  }
  if (msgChannel_) msgChannel_->modeIs(3);
}

void Entity::OrbNboAttrLogSa::doSerializeOrphan() {
  Entity* e = orbNotifierEntity();
  if (!e) return;
  Name n = e->name();
  writeOrphan(e->fwkType() ? e->fwkType()->fullTypeName() : String8("Orb::Entity"), &n);
  doThis();
}

void Entity::OrbNboAttrLogSa::flowOutSet(Ptr<FlowOut> fo) { flowOut_ = std::move(fo); }

namespace detail {

Entity::OrbNboAttrLogSa* saOfNotifiee(PtrInterface::NotifieeConst const* n) {
  PtrInterface const* r = n->orbRawReactor();
  auto const* nc = dynamic_cast<PtrInterface::NotifieeConst const*>(r);
  if (!nc || !nc->isStreamAdapter()) return nullptr;
  return const_cast<Entity::OrbNboAttrLogSa*>(dynamic_cast<Entity::OrbNboAttrLogSa const*>(r));
}

bool saOnUnifiedInput(Entity::OrbNboAttrLogSa const* sa) {
  auto const& out = sa->nboAttrLogOut();
  if (!out) return false;
  Ptr<NboAttrLog::In> in = out->reverseLog();
  return in && in->hasUnifiedEntityIds();
}

Entity::OrbNboAttrLogSa* saHeldFor(NboAttrLog::Out const* out, EntityId id) {
  Ptr<NboAttrLog::In> in = out->reverseLog();
  NboAttrLog::Demuxer* d = demuxFor(in);
  return d ? d->reactor(id) : nullptr;
}

}  // namespace detail

Ptr<Entity::OrbNboAttrLogSa> nboAttrLogSaRemove(Entity* self,
                                                Ptr<NboAttrLog::Out const> const& out) {
  if (!out) return nullptr;
  Ptr<NboAttrLog::In> in = out->reverseLog();
  NboAttrLog::Demuxer* d = demuxFor(in);
  if (!d) return nullptr;
  // Held here because reactorDel drops the table's count; the caller receives an adapter that is
  // alive but detached.
  Ptr<Entity::OrbNboAttrLogSa> sa = self->orbNboAttrLogSa(out);
  if (sa) d->reactorDel(sa->entityId());
  return sa;
}

// ---- flow state ------------------------------------------------------------------

namespace NboAttrLog {

// attrId_ keeps the start as given, while the resume point is at least 6: start 0 gives 0 and 6,
// start 9 gives 9 and 9.
FlowOut::FlowOut(Ptr<Out> const& out, Entity::OrbNboAttrLogSa* adapter, ConnectDesc const& desc,
                 bool, AttributeId start)
    : out_(out),
      adapter_(adapter),
      desc_(desc),
      start_(start),
      attrId_(start),
      resumeId_(start < 6 ? 6 : start) {}

FlowOut::~FlowOut() = default;

void FlowOut::attrIdIs(AttributeId id) {
  attrId_ = id;
  // During a walk the resume point is left alone. Outside one it moves down and not up, so an
  // earlier pending attribute is not skipped.
  if (!inWalk_ && id < resumeId_) resumeId_ = id;
}

bool FlowOut::pendingAbort(AttributeId id) const {
  return std::find(pendingAbort_.begin(), pendingAbort_.end(), id) != pendingAbort_.end();
}

void FlowOut::pendingAbortIs(AttributeId id, bool b) {
  auto it = std::find(pendingAbort_.begin(), pendingAbort_.end(), id);
  if (b && it == pendingAbort_.end()) pendingAbort_.push_back(id);
  if (!b && it != pendingAbort_.end()) pendingAbort_.erase(it);
}

unsigned int FlowOut::dirtyAttributes() const {
  return static_cast<unsigned int>(pendingAbort_.size()) + (valueIter_ ? 1u : 0u);
}

bool FlowOut::hasDirtyAttributes() const {
  // Tests more than dirtyAttributes counts: with a bookmark alone this is true and the count is 0.
  return !pendingAbort_.empty() || bookmark_ || valueIter_ || valueIterKey_;
}

FlowIn::~FlowIn() = default;

Demuxer::Demuxer(Endpoint* endpoint) : endpoint_(endpoint) {
  globalNboAttrLogDemuxerManager().demuxerIs(this);
}

Demuxer::~Demuxer() {
  globalNboAttrLogDemuxerManager().demuxerDel(this);
  // Adapters may outlive the demultiplexer, and would otherwise be left pointing at it.
  for (auto& [k, sa] : reactors_) sa->detachFromDemuxer();
}

FlowOut* Demuxer::createFlowOut(Entity::OrbNboAttrLogSa* adapter, ConnectDesc const& desc,
                                bool flag, AttributeId start) {
  // An adapter keeps one flow-out at a time. A second request can lower its resume point, and its
  // desc and flag are ignored: at 10, start 0 gives 6 and start 12 changes nothing.
  if (FlowOut* fo = adapter->flowOut()) {
    if (start < fo->resumeId()) fo->resumeIdIs(start < 6 ? 6 : start);
    return fo;
  }
  Ptr<FlowOut> fo = adapter->flowOutIs(adapter->nboAttrLogOut(), desc, flag, start);
  adapter->flowOutSet(fo);
  // The list holds a count, so an adapter with data to send stays alive while it is listed.
  flowOuts_.push_back(Ptr<Entity::OrbNboAttrLogSa>(adapter));
  return fo.ptr();
}

void Demuxer::flowOutDel(Entity::OrbNboAttrLogSa* adapter) {
  // Erasing the list entry may release the last other count on the adapter, which is still used
  // below.
  Ptr<Entity::OrbNboAttrLogSa> hold(adapter);
  auto it = std::find_if(flowOuts_.begin(), flowOuts_.end(),
                         [&](auto const& p) { return p.ptr() == adapter; });
  if (it != flowOuts_.end()) flowOuts_.erase(it);
  Ptr<FlowOut> fo = adapter->flowOutPtr();
  if (!fo) return;
  adapter->flowOutSet(nullptr);
  adapter->freeResyncState(fo);
}

FlowIn* Demuxer::flowIn(EntityId id) const {
  auto it = flowIns_.find(id.value());
  return it == flowIns_.end() ? nullptr : it->second.ptr();
}

FlowIn* Demuxer::flowInIs(EntityId id) {
  Ptr<FlowIn>& slot = flowIns_[id.value()];
  if (!slot) slot = make<FlowIn>(id);
  return slot.ptr();
}

void Demuxer::flowInDel(EntityId id) { flowIns_.erase(id.value()); }

// Remembers the adapter found, its key and the id's eight message bytes, low word first. last_ is
// a raw pointer, which is why the methods that change reactors_ call lastForget first. A miss
// leaves the remembered entry as it was.
Entity::OrbNboAttrLogSa* Demuxer::reactorLookup(EntityId id) const {
  auto it = reactors_.find(id.value());
  if (it == reactors_.end()) return nullptr;
  lastKey_ = id.value();
  last_ = it->second.ptr();
  char wire[8];
  NboAttrLog::detail::put32(wire, id.low);
  NboAttrLog::detail::put32(wire + 4, id.high);
  std::memcpy(&lastWire_, wire, 8);
  // An orphan message is never an attribute message for the adapter held under its id.
  lastOnWire_ = id == kOrphanEntityId ? nullptr : last_;
  return last_;
}

void Demuxer::reactorIs(Entity::OrbNboAttrLogSa* adapter) {
  lastForget();
  reactors_[adapter->entityId().value()] = Ptr<Entity::OrbNboAttrLogSa>(adapter);
}

Ptr<Entity::OrbNboAttrLogSa> Demuxer::reactorDel(EntityId id) {
  lastForget();
  auto it = reactors_.find(id.value());
  if (it == reactors_.end()) return nullptr;
  // Moved out so that the adapter survives the erase and the clean-up that follows, and can be
  // handed to the caller.
  Ptr<Entity::OrbNboAttrLogSa> sa = std::move(it->second);
  reactors_.erase(it);
  flowOutDel(sa.ptr());
  flowInDel(id);
  sa->detachFromDemuxer();
  return sa;
}

void Demuxer::reactorForget(Entity::OrbNboAttrLogSa* adapter) {
  lastForget();
  auto it = reactors_.find(adapter->entityId().value());
  if (it != reactors_.end() && it->second.ptr() == adapter) {
    it->second.release();
    reactors_.erase(it);
  }
  // Here too release() comes before erase: the adapter is already being destroyed, and a plain
  // erase would give back a count on it.
  for (auto f = flowOuts_.begin(); f != flowOuts_.end();)
    if (f->ptr() == adapter)
      f->release(), f = flowOuts_.erase(f);
    else
      ++f;
  flowInDel(adapter->entityId());
}

// Returns counted copies, so the caller can remove adapters from the table while going through
// them.
std::vector<Ptr<Entity::OrbNboAttrLogSa>> Demuxer::reactors() const {
  std::vector<Ptr<Entity::OrbNboAttrLogSa>> r;
  for (auto const& [k, sa] : reactors_) r.push_back(sa);
  return r;
}

DemuxerManager::NboDemuxerIterator DemuxerManager::nboDemuxerIterator() const {
  std::vector<Ptr<Demuxer>> v;
  v.reserve(all_.size());
  // Leaves out a demultiplexer whose count is zero: taking and dropping a reference to one being
  // destroyed would delete it again.
  for (Demuxer* d : all_)
    if (d->references() > 0) v.emplace_back(d);
  return NboDemuxerIterator(std::move(v));
}

void DemuxerManager::demuxerIs(Demuxer* d) { all_.push_back(d); }

void DemuxerManager::demuxerDel(Demuxer* d) {
  all_.erase(std::remove(all_.begin(), all_.end(), d), all_.end());
}

}  // namespace NboAttrLog

NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager() {
  // Never deleted, so a demultiplexer destroyed late in the process's exit can still unregister
  // itself.
  static auto* const m = new NboAttrLog::DemuxerManager;
  return *m;
}

String8::Iterator* orbFlowInIterator(NboAttrLog::FlowIn* rrc, AttributeId id, bool lookupOnly) {
  // The cast yields null both for an empty slot and for an iterator of another type. With
  // lookupOnly that is the answer; otherwise a new iterator replaces what was there.
  if (auto* s = dynamic_cast<NboAttrLog::FlowSlot<String8::Iterator>*>(rrc->iter().ptr()))
    return &s->value;
  if (lookupOnly) return nullptr;
  auto s = make<NboAttrLog::FlowSlot<String8::Iterator>>(String8::Iterator());
  // Taken before the move: moving the Ptr hands over the handle, while the slot object stays at
  // its address.
  String8::Iterator* p = &s->value;
  rrc->iterIs(std::move(s));
  rrc->aidIs(id);
  return p;
}

void orbFlowInIteratorIs(NboAttrLog::FlowIn* rrc, AttributeId id, String8::Iterator const& iter) {
  ORB_ASSERT_AT(!rrc->iter(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rrc->iterIs(make<NboAttrLog::FlowSlot<String8::Iterator>>(iter));
  rrc->aidIs(id);
}

void orbFlowInIteratorIs(NboAttrLog::FlowIn* rrc, AttributeId id, String8::Iterator&& iter) {
  ORB_ASSERT_AT(!rrc->iter(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rrc->iterIs(make<NboAttrLog::FlowSlot<String8::Iterator>>(std::move(iter)));
  rrc->aidIs(id);
}

void orbFlowInIteratorDel(NboAttrLog::FlowIn* rrc, AttributeId) {
  // With the slot empty, handlingFlowInFor answers false whatever id is asked for.
  rrc->iterIs(nullptr);
  rrc->aidIs(0);
}

}  // namespace Orb
