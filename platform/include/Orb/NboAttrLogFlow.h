// Flow state of the attribute log: what an adapter still has to send (FlowOut), what it
// has half received (FlowIn), and the demultiplexer of a connection that keeps both and
// routes messages to adapters by entity id.
//
// A FlowOut exists only while output is pending for one adapter on one connection. The
// framework's part is the resume point (attrId), the data bits (0x10: suspended, output
// must pause; other bits are the adapter's), a set of attributes whose transfer must be
// aborted, the outstanding-keys count and three resumable slots (bookmark, value
// iterator, value key) that the template functions below fill and empty. A type's
// flow-out derives from it and adds its dirty bits; hasDirtyAttributes() says whether the
// walk must come back.
//
// A FlowIn exists per entity id while a received string is incomplete: the attribute
// id of the transfer, one partial string, a pending key and the transaction flag.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "Orb/Assert.h"
#include "Orb/NboAttrLog.h"
#include "Orb/StreamAdapter.h"

namespace Orb {

// A path naming an entity across processes. Only the empty path is used by the stream.
struct EntityUriPath {
  String8 path;
  EntityUriPath() = default;
  explicit EntityUriPath(String8 p) : path(std::move(p)) {}
};

// What a flow-out is made for: the local and the remote path (both empty for a flow-out
// on a connection's own entity).
struct ConnectDesc {
  EntityUriPath local;
  EntityUriPath remote;
  ConnectDesc() = default;
  ConnectDesc(EntityUriPath l, EntityUriPath r) : local(std::move(l)), remote(std::move(r)) {}
};

namespace NboAttrLog {

// A counted box for whatever an adapter parks in a flow slot.
struct FlowSlotBase : VFPtrInterface {
  // The value as text, for the health entity's bookmark: a string, a number, or "?".
  virtual String8 text() const = 0;
};
template <class T>
struct FlowSlot : FlowSlotBase {
  explicit FlowSlot(T v) : value(std::move(v)) {}
  T value;
  String8 text() const override {
    if constexpr (std::is_convertible_v<T const&, String8 const&>)
      return value;
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>)
      return String8(std::to_string(static_cast<long long>(value)));
    else if constexpr (requires { value.value(); })
      return String8(std::to_string(static_cast<long long>(value.value())));
    else
      return "?";
  }
};

class FlowOut : public VFPtrInterface {
 public:
  static constexpr std::uint32_t kSuspended = 0x10;

  FlowOut(Ptr<Out> const& out, Entity::OrbNboAttrLogSa* adapter, ConnectDesc const& desc, bool flag,
          AttributeId start);
  ~FlowOut() override;

  Ptr<Out> const& out() const { return out_; }
  Entity::OrbNboAttrLogSa* adapter() const { return adapter_; }
  AttributeId startId() const { return start_; }

  AttributeId attrId() const { return attrId_; }
  // Outside the framework's walk, also lowers the point the walk resumes at (resumeId),
  // so that an attribute deferred after a later one is not skipped.
  void attrIdIs(AttributeId id);
  // Where the framework calls handleAttrFlowOut next.
  AttributeId resumeId() const { return resumeId_; }
  void resumeIdIs(AttributeId id) { resumeId_ = id; }
  bool inWalk() const { return inWalk_; }
  void inWalkIs(bool b) { inWalk_ = b; }

  std::uint32_t orbDataBits() const { return dataBits_; }
  std::uint32_t dataBits() const { return dataBits_; }
  void orbDataBitsIs(std::uint32_t bits) { dataBits_ = bits; }
  bool isSuspended() const { return dataBits_ & kSuspended; }

  // Attributes whose partly sent transfer must be aborted before anything else. Copy
  // the list before deleting from it while walking it.
  std::vector<AttributeId> const& pendingAbort() const { return pendingAbort_; }
  bool pendingAbort(AttributeId id) const;
  void pendingAbortIs(AttributeId id, bool b);
  void pendingAbortDel(AttributeId id) { pendingAbortIs(id, false); }

  unsigned int outstandingKeys() const { return outstandingKeys_; }
  void outstandingKeysIs(unsigned int n) { outstandingKeys_ = n; }

  Ptr<PtrInterface> const& bookmark() const { return bookmark_; }
  void bookmarkIs(Ptr<PtrInterface> b) { bookmark_ = std::move(b); }
  Ptr<PtrInterface> const& valueIter() const { return valueIter_; }
  void valueIterIs(Ptr<PtrInterface> v) { valueIter_ = std::move(v); }
  Ptr<PtrInterface> const& valueIterKey() const { return valueIterKey_; }
  void valueIterKeyIs(Ptr<PtrInterface> k) { valueIterKey_ = std::move(k); }

  // True while anything is left to send: the base counts pending aborts and the
  // resumable slots; a type's flow-out adds its dirty bits.
  virtual bool hasDirtyAttributes() const;
  // For the connection's health entity: attributes (and keys of collections) still to
  // send. The base counts pending aborts and a stored value iterator as attributes and
  // outstandingKeys() as keys; a type's flow-out adds its dirty bits and dirty sets.
  virtual unsigned int dirtyAttributes() const;
  virtual unsigned int dirtyKeys() const { return outstandingKeys_; }

 private:
  Ptr<Out> out_;
  Entity::OrbNboAttrLogSa* adapter_;
  ConnectDesc desc_;
  AttributeId start_;
  AttributeId attrId_;
  AttributeId resumeId_;
  bool inWalk_ = false;
  std::uint32_t dataBits_ = 0;
  std::vector<AttributeId> pendingAbort_;
  unsigned int outstandingKeys_ = 0;
  Ptr<PtrInterface> bookmark_;
  Ptr<PtrInterface> valueIter_;
  Ptr<PtrInterface> valueIterKey_;
};

class FlowIn : public VFPtrInterface {
 public:
  explicit FlowIn(EntityId id) : entityId_(id) {}
  ~FlowIn() override;

  EntityId entityId() const { return entityId_; }
  AttributeId aid() const { return aid_; }
  void aidIs(AttributeId id) { aid_ = id; }
  // The partial string (a FlowSlot<String8::Iterator>), or null.
  Ptr<PtrInterface> const& iter() const { return iter_; }
  void iterIs(Ptr<PtrInterface> p) { iter_ = std::move(p); }
  // The pending key (a FlowSlot<K>), or null.
  Ptr<PtrInterface> const& idx() const { return idx_; }
  void idxIs(Ptr<PtrInterface> p) { idx_ = std::move(p); }
  bool handlingTransaction() const { return handlingTransaction_; }
  void handlingTransactionIs(bool b) { handlingTransaction_ = b; }

 private:
  EntityId entityId_;
  AttributeId aid_ = 0;
  Ptr<PtrInterface> iter_;
  Ptr<PtrInterface> idx_;
  bool handlingTransaction_ = false;
};

// The routing table of one connection: the adapters mounted on it by entity id, their
// pending flow-outs, and the receive state per entity id.
class Demuxer : public VFPtrInterface {
 public:
  explicit Demuxer(Endpoint* endpoint);
  ~Demuxer() override;

  Endpoint* endpoint() const { return endpoint_; }

  // Gives adapter a flow-out (adapter->flowOutIs(out, desc, flag, start)) unless it has
  // one, and schedules it for the walk; returns the adapter's flow-out. With one already
  // pending, only its resume point is lowered to start (when start names a walk step).
  FlowOut* createFlowOut(Entity::OrbNboAttrLogSa* adapter, ConnectDesc const& desc, bool flag,
                         AttributeId start);
  // The adapters with a pending flow-out, in the order they got it.
  std::vector<Ptr<Entity::OrbNboAttrLogSa>> const& flowOuts() const { return flowOuts_; }
  // Releases adapter's flow-out (freeResyncState first) and unschedules it.
  void flowOutDel(Entity::OrbNboAttrLogSa* adapter);

  FlowIn* flowIn(EntityId id) const;
  FlowIn* flowInIs(EntityId id);
  void flowInDel(EntityId id);

  // The adapter mounted under id, or null.
  Entity::OrbNboAttrLogSa* reactor(EntityId id) const {
    // Messages come in runs for one entity: the last adapter found is asked first.
    if (last_ && lastKey_ == id.value()) return last_;
    return reactorLookup(id);
  }
  // The adapter of the entity id whose eight wire bytes are at wire, when it is the one
  // last found (never the orphan id), else null: compared as the bytes arrived, with
  // no decoding, for the receiver's common case of a run of messages for one entity.
  Entity::OrbNboAttrLogSa* lastReactorOnWire(char const* wire) const {
    std::uint64_t w;
    std::memcpy(&w, wire, 8);
    return w == lastWire_ ? lastOnWire_ : nullptr;
  }
  // Holds adapter (counted) under its entity id, replacing one held there.
  void reactorIs(Entity::OrbNboAttrLogSa* adapter);
  // Removes the adapter held under id with its flow-out and receive state; returns it.
  Ptr<Entity::OrbNboAttrLogSa> reactorDel(EntityId id);
  std::vector<Ptr<Entity::OrbNboAttrLogSa>> reactors() const;
  // For an adapter that dies while still held (its construction failed after the base
  // registered it): drops every entry naming it without releasing a count.
  void reactorForget(Entity::OrbNboAttrLogSa* adapter);
  // Copies of entities being created from this connection right now (0 or 1): the
  // counter an adapter reads when it is built for such a copy.
  std::uint32_t counter() const { return counter_; }
  void counterIs(std::uint32_t n) { counter_ = n; }

 private:
  Endpoint* endpoint_;
  std::map<std::uint64_t, Ptr<Entity::OrbNboAttrLogSa>> reactors_;
  std::map<std::uint64_t, Ptr<FlowIn>> flowIns_;
  std::vector<Ptr<Entity::OrbNboAttrLogSa>> flowOuts_;
  std::uint32_t counter_ = 0;
  Entity::OrbNboAttrLogSa* reactorLookup(EntityId id) const;
  // Both caches are emptied whenever an adapter is held, removed or forgotten.
  void lastForget() const { last_ = lastOnWire_ = nullptr; }
  mutable std::uint64_t lastKey_ = 0;
  mutable Entity::OrbNboAttrLogSa* last_ = nullptr;
  mutable std::uint64_t lastWire_ = 0;  // the wire bytes of lastKey_
  mutable Entity::OrbNboAttrLogSa* lastOnWire_ = nullptr;
};

// Every live demultiplexer of the process.
class DemuxerManager {
 public:
  class NboDemuxerIterator {
   public:
    explicit NboDemuxerIterator(std::vector<Ptr<Demuxer>> all) : all_(std::move(all)) {}
    Demuxer* ptr() const { return pos_ < all_.size() ? all_[pos_].ptr() : nullptr; }
    Demuxer* operator->() const { return ptr(); }
    explicit operator bool() const { return pos_ < all_.size(); }
    NboDemuxerIterator& operator++() {
      ++pos_;
      return *this;
    }

   private:
    std::vector<Ptr<Demuxer>> all_;  // a counted snapshot: safe against removal
    std::size_t pos_ = 0;
  };
  NboDemuxerIterator nboDemuxerIterator() const;
  std::size_t demuxers() const { return all_.size(); }
  void demuxerIs(Demuxer* d);
  void demuxerDel(Demuxer* d);

 private:
  std::vector<Demuxer*> all_;
};

namespace detail {
// Whether a whole frame of len bytes (len in range) is an attribute message with both
// tokens, the reader's usual case: its kind and opening token, the two bytes before the
// payload, tested in one compare as they lie in memory, then the closing token.
inline bool isAttributeWithTokens(char const* frame, std::uint32_t len) {
  constexpr std::uint16_t kAttributeOpened =
      std::endian::native == std::endian::little
          ? std::uint16_t(kKindAttribute | Connection::Out::kTransactOpen << 8)
          : std::uint16_t(kKindAttribute << 8 | Connection::Out::kTransactOpen);
  std::uint16_t kindAndOpen;
  std::memcpy(&kindAndOpen, frame + kFrameHeaderSize - 1, 2);
  return kindAndOpen == kAttributeOpened &&
         static_cast<std::uint8_t>(frame[len - 1]) == Connection::Out::kTransactClose;
}
}  // namespace detail

// A run of consecutive attribute messages for one adapter, as a connection's reader hands
// it to an adapter that handlesAttrRuns() (handleAttrRun):
//
//   void handleAttrRun(NboAttrLog::AttrRun& run) override {
//     while (run.next()) apply(run.attrId(), run.in().nextStringView());
//   }
//
// next() moves the connection's input to the next message of the run (positioned as for
// handleAttrDeserialization, between the body's tokens) after every check the reader
// makes of a message it dispatches alone, and says false where the run ends: at a frame
// not whole yet, a bad length, a message other than an attribute message with both
// tokens, a message for another adapter (or for this one once it is no longer held
// under its id), an adapter that became read-only for its peer, or a connection closed.
// The reader dispatches what follows as ever. A handler that throws refuses the message
// it was reading, as a handleAttrDeserialization that throws does; the reader reports it
// and goes on after it.
class AttrRun {
 public:
  // For the connection: frames in data up to end, the run's first at at, for sa.
  AttrRun(In& in, Demuxer const& demuxer, Entity::OrbNboAttrLogSa const& sa, char const* data,
          std::size_t end, std::size_t at, bool const& open)
      : in_(in), demuxer_(demuxer), sa_(sa), open_(open), data_(data), end_(end), at_(at) {}
  AttrRun(AttrRun const&) = delete;
  AttrRun& operator=(AttrRun const&) = delete;

  bool next() {
    Cursor c{at_, count_, frame_};
    bool const more = step(c);
    at_ = c.at, count_ = c.count, frame_ = c.frame;
    return more;
  }
  // Calls f(in(), attrId(), size()) for each message of the run: what a loop of next()
  // does, with the run's position in registers across the messages (f inlined, as a
  // lambda is). An exception out of f leaves the run at the message it came from.
  template <class F>
  void forEach(F&& f) {
    Cursor c{at_, count_, frame_};
    struct Back {  // also during unwinding: the connection resumes after the message
      AttrRun& run;
      Cursor& c;
      ~Back() { run.at_ = c.at, run.count_ = c.count, run.frame_ = c.frame; }
    } back{*this, c};
    while (step(c))
      f(in_, static_cast<AttributeId>(detail::get32(c.frame + 12)),
        static_cast<unsigned int>(in_.size()));
  }
  // The message next() moved to: its attribute id and payload size (the arguments
  // handleAttrDeserialization gets), and the connection's input reading it.
  AttributeId attrId() const { return static_cast<AttributeId>(detail::get32(frame_ + 12)); }
  unsigned int size() const { return static_cast<unsigned int>(in_.size()); }
  In& in() const { return in_; }

  // For the connection: where the run ended, and the messages it moved to.
  std::size_t position() const { return at_; }
  std::uint64_t count() const { return count_; }

 private:
  struct Cursor {
    std::size_t at;
    std::uint64_t count;
    char const* frame;
  };
  bool step(Cursor& c) const {
    if (!open_ || end_ - c.at < 4) return false;
    char const* const p = data_ + c.at;
    __builtin_prefetch(p + 512);  // as the reader does: a run outgrows the first level
    std::uint32_t const len = detail::get32(p);
    if (len < kMinFrameSize || len > kMaxFrameSize || end_ - c.at < len) return false;
    if (!detail::isAttributeWithTokens(p, len)) return false;
    if (demuxer_.lastReactorOnWire(p + 4) != &sa_ || sa_.isRemoteReadOnly()) return false;
    c.at += len;
    ++c.count;
    c.frame = p;
    in_.frameIs(p, len);
    return true;
  }
  In& in_;
  Demuxer const& demuxer_;
  Entity::OrbNboAttrLogSa const& sa_;
  bool const& open_;
  char const* const data_;
  std::size_t const end_;
  std::size_t at_;
  std::uint64_t count_ = 0;
  char const* frame_ = nullptr;
};

}  // namespace NboAttrLog

NboAttrLog::DemuxerManager& globalNboAttrLogDemuxerManager();

// Resumable state of a flow-out. Each Enq requires its slot to be empty; each Deq
// requires it to hold a value of the type asked for, and empties it.
template <class I>
void orbFlowOutValueEnq(NboAttrLog::FlowOut* rsc, I const& iter) {
  ORB_ASSERT_AT(!rsc->valueIter(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rsc->valueIterIs(make<NboAttrLog::FlowSlot<I>>(iter));
}
template <class I = String8::IteratorConst>
I orbFlowOutValueDeq(NboAttrLog::FlowOut* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<I>*>(rsc->valueIter().ptr());
  ORB_ASSERT(s != nullptr);
  I v = s->value;
  rsc->valueIterIs(nullptr);
  return v;
}
template <class K>
void orbFlowOutValueKeyEnq(NboAttrLog::FlowOut* rsc, K const& key) {
  ORB_ASSERT_AT(!rsc->valueIterKey(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rsc->valueIterKeyIs(make<NboAttrLog::FlowSlot<K>>(key));
}
template <class K>
K orbFlowOutValueKeyDeq(NboAttrLog::FlowOut* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<K>*>(rsc->valueIterKey().ptr());
  ORB_ASSERT(s != nullptr);
  K v = s->value;
  rsc->valueIterKeyIs(nullptr);
  return v;
}
// The stored value key without taking it, or null.
template <class K>
K const* orbFlowOutValueKey(NboAttrLog::FlowOut const* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<K>*>(rsc->valueIterKey().ptr());
  return s ? &s->value : nullptr;
}
template <class K>
void orbFlowOutBookmarkEnq(NboAttrLog::FlowOut* rsc, K const& key) {
  ORB_ASSERT_AT(!rsc->bookmark(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rsc->bookmarkIs(make<NboAttrLog::FlowSlot<K>>(key));
}
template <class K>
K orbFlowOutBookmarkDeq(NboAttrLog::FlowOut* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<K>*>(rsc->bookmark().ptr());
  ORB_ASSERT(s != nullptr);
  K v = s->value;
  rsc->bookmarkIs(nullptr);
  return v;
}

// Receive state. orbFlowInIterator returns the stored partial string; when none is
// stored and lookupOnly is false it stores an empty one and sets the attribute id to id.
String8::Iterator* orbFlowInIterator(NboAttrLog::FlowIn* rrc, AttributeId id, bool lookupOnly);
// Stores a copy of iter as the partial string (none may be stored) and sets the id.
void orbFlowInIteratorIs(NboAttrLog::FlowIn* rrc, AttributeId id, String8::Iterator const& iter);
// The same, taking iter's bytes (iter is left cleared).
void orbFlowInIteratorIs(NboAttrLog::FlowIn* rrc, AttributeId id, String8::Iterator&& iter);
// Drops the partial string and resets the attribute id to 0.
void orbFlowInIteratorDel(NboAttrLog::FlowIn* rrc, AttributeId id);
template <class K>
void orbFlowInIdxEnq(NboAttrLog::FlowIn* rsc, K const& key) {
  ORB_ASSERT_AT(!rsc->idx(), "/usr/include/Orb/NboAttrLogFlow", __LINE__);
  rsc->idxIs(make<NboAttrLog::FlowSlot<K>>(key));
}
template <class K>
K orbFlowInIdxDeq(NboAttrLog::FlowIn* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<K>*>(rsc->idx().ptr());
  K v = s ? s->value : K();
  rsc->idxIs(nullptr);
  return v;
}
// The pending key without taking it, or null.
template <class K>
K const* orbFlowInIdx(NboAttrLog::FlowIn const* rsc) {
  auto* s = dynamic_cast<NboAttrLog::FlowSlot<K>*>(rsc->idx().ptr());
  return s ? &s->value : nullptr;
}

}  // namespace Orb
