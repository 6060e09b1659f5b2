// Connections of the attribute log: byte transports (a socketpair, a pipe pair, a Unix
// socket, an in-memory pair for tests) and the Endpoint that puts an output, an input
// and a demultiplexer on one of them.
//
// Transports never block: a write takes what the descriptor (or the in-memory capacity)
// accepts now; a read returns what has arrived. A peer that closes or dies is reported
// as closed (EOF, EPIPE, ECONNRESET), never as a signal: sockets are written with
// MSG_NOSIGNAL and pipes with SIGPIPE blocked for the call.
//
// Access to a served socket (Listener): the socket file is created owner-only (0600) by
// default, a mode the caller may widen; each connecting peer's uid is read from the
// kernel (SO_PEERCRED) and refused unless it is listed or the server's own (unless
// ListenOptions::ownUid is false); a listed
// read-only uid (or every peer, with readOnly) is accepted read-only: its adapters
// refuse what it writes. An existing file at the path is removed only when it is a
// socket nobody listens on; anything else makes listen throw.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Orb/NboAttrLog.h"
#include "Orb/NboAttrLogFlow.h"
#include "Orb/NboAttrLogHealth.h"
#include "Orb/Ptr.h"
#include "Orb/StreamAdapter.h"
#include "Orb/String.h"

namespace Orb::NboAttrLog {

class Transport : public VFPtrInterface {
 public:
  struct Result {
    std::size_t bytes = 0;
    bool closed = false;  // the peer is gone (or this end was closed)
    int error = 0;        // errno of a failure other than "would block", else 0
  };
  ~Transport() override;
  virtual Result writeSome(char const* p, std::size_t n) = 0;
  // Writes what it can of the k runs at v, in order, as one stream (by default one run
  // after the other through writeSome).
  virtual Result writeSegments(Out::Segment const* v, std::size_t k);
  // Whether writeSegments takes several runs in one call: an output feeding it then holds
  // large string pieces instead of copying them (Out::holdsPiecesIs).
  virtual bool gathers() const { return false; }
  virtual Result readSome(char* p, std::size_t n) = 0;
  // How much an endpoint asks readSome for at a time.
  virtual std::size_t readSize() const { return std::size_t{64} << 10; }
  // Bytes that have arrived, where they lie, for a reader that can use them without a
  // copy (empty when the transport cannot lend them). They stay valid, and count as not
  // yet read, until consume() takes some of them; then the rest must be asked for again.
  virtual std::string_view peek() { return {}; }
  virtual void consume(std::size_t) {}
  // Takes every byte waiting in out at once by taking its storage (Out::storageSwap),
  // when the transport can and would accept them all; returns the bytes taken, or 0
  // (then nothing changed and writeSome takes them).
  virtual std::size_t handOff(Out&) { return 0; }
  // Descriptors to poll, or -1 (in-memory transports need no polling).
  virtual int readFd() const { return -1; }
  virtual int writeFd() const { return -1; }
  virtual void close() = 0;
  virtual String8 name() const = 0;
};

// Takes ownership of the descriptors (one may serve both directions) and makes them
// non-blocking.
Ptr<Transport> fdTransport(int readFd, int writeFd, String8 name, bool isSocket);
std::pair<Ptr<Transport>, Ptr<Transport>> socketPairTransports();
// Two pipes, one per direction.
std::pair<Ptr<Transport>, Ptr<Transport>> pipePairTransports();

// SHARED MEMORY. Two processes of one machine may carry the stream through a memory
// region both map instead of through the kernel's socket copies: one ring per direction,
// each written by one end and read by the other, the same bytes the socket would carry.
// The region (a sealed memfd: it can neither shrink nor grow) is made by the serving end
// and handed to the connecting one over their connected Unix socket (SCM_RIGHTS), after
// the socket's own checks. The socket stays: it carries one-byte wakeups (sent only to an
// end that found its ring empty, or full, and asked for one) and tells either end when
// the other is gone.
//
// The peer is not trusted: each end keeps its own count and reads the peer's once per
// look, refusing one that is out of range (the connection ends with EPROTO), and copies
// what it reads out of the region before anything parses it. A region handed over that
// is not sealed against shrinking, is not of the expected size, or does not start with
// the layout's mark is refused.
struct SharedMemoryLayout {
  static constexpr std::size_t kRingBytes = std::size_t{1} << 20;
  static constexpr std::size_t kHeaderBytes = 4096;
  static constexpr std::size_t kBytes = kHeaderBytes + 2 * kRingBytes;
  static constexpr std::uint64_t kMark = 0x6f72622d72696e67u;  // at offset 0
  // Ring 0 is written by the serving end, ring 1 by the connecting one. Each counter is
  // a 64-bit byte count (or flag) on a cache line of its own.
  static constexpr std::size_t kLine = 64;
  static constexpr std::size_t written(int ring) { return kLine * (1 + 4 * ring); }
  static constexpr std::size_t read(int ring) { return kLine * (2 + 4 * ring); }
  static constexpr std::size_t readerWaits(int ring) { return kLine * (3 + 4 * ring); }
  static constexpr std::size_t writerWaits(int ring) { return kLine * (4 + 4 * ring); }
  static constexpr std::size_t ring(int r) { return kHeaderBytes + r * kRingBytes; }
};
// The serving end: makes the region, sends it over the connected socket and returns the
// transport on both (which owns the socket from then on). Throws RangeException when the
// region cannot be made or sent (the socket is left to the caller then).
Ptr<Transport> sharedMemoryOffer(int socketFd, String8 name);
// The connecting end: waits at most timeoutMs for the region on the socket, checks it
// and returns the transport (which owns the socket from then on). Throws RangeException
// when nothing usable comes (the socket is left to the caller then).
Ptr<Transport> sharedMemoryTake(int socketFd, String8 name, int timeoutMs = 2000);

// Two ends joined in memory; each direction holds at most capacity() bytes, so a writer
// meets a full "descriptor" exactly when the test wants.
class MemoryTransport : public Transport {
 public:
  static std::pair<Ptr<MemoryTransport>, Ptr<MemoryTransport>> pair(std::size_t capacity);
  ~MemoryTransport() override;
  Result writeSome(char const* p, std::size_t n) override;
  Result readSome(char* p, std::size_t n) override;
  std::string_view peek() override;
  void consume(std::size_t n) override;
  std::size_t handOff(Out& out) override;
  void close() override;
  String8 name() const override { return "memory"; }
  // Bytes accepted in the direction this end writes (shared with the peer end).
  std::size_t capacity() const;
  void capacityIs(std::size_t n);
  std::size_t queued() const;  // bytes written by this end, not yet read by the peer

  struct Pipe;

 private:
  MemoryTransport(Ptr<VFPtrInterface> shared, Pipe* out, Pipe* in);
  Ptr<VFPtrInterface> shared_;
  Pipe* out_;
  Pipe* in_;
  bool closed_ = false;
};

struct EndpointOptions {
  // The output's bound; raised to Out::kMinEndpointCapacity when smaller.
  std::size_t outCapacity = Out::kDefaultCapacity;
  bool readOnlyPeer = false;  // adapters on it get isRemoteReadOnly; it may not announce
  uid_t peerUid = static_cast<uid_t>(-1);
  pid_t peerPid = 0;
  // connectUnix: take the shared-memory region the server offers (ListenOptions::
  // sharedMemory; both ends must ask for it) and carry the stream through it.
  bool sharedMemory = false;
};

// One end of a connection: the transport, an output, an input and a demultiplexer.
//
// receive() reads what has arrived and dispatches each complete message: orphans create
// copies (through the type found by name in the catalogue), attribute messages go to
// the adapter held under their entity id (handleAttrDeserialization without input: the
// adapter reads from its output's reverseLog(), this endpoint's input; consecutive ones
// in one handleAttrRun to an adapter that handlesAttrRuns()), markers to
// handleAttrTransaction. A message that cannot be applied (unknown entity id, unknown
// attribute, bad payload, a read-only peer's write) is reported and skipped; the entity
// it names is left as the adapter leaves it on an exception. A stream that cannot be
// framed any more (bad length, body without tokens) or a peer that closes is reported
// and ends the connection. Reports go to the reporter (default: one line on stderr).
class Endpoint : public VFPtrInterface {
 public:
  using Reporter = std::function<void(std::string const&)>;
  using CopyHandler = std::function<void(Ptr<Entity> const&)>;

  Endpoint(Ptr<Transport> transport, EndpointOptions const& options = {});
  ~Endpoint() override;

  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> socketPair(EndpointOptions const& o = {});
  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> pipePair(EndpointOptions const& o = {});
  // A socketpair whose stream goes through a shared-memory region (see SHARED MEMORY);
  // fork after it to join two processes.
  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> sharedMemoryPair(EndpointOptions const& o = {});
  // capacity: bytes each direction of the in-memory pair holds.
  static std::pair<Ptr<Endpoint>, Ptr<Endpoint>> memoryPair(std::size_t capacity,
                                                            EndpointOptions const& o = {});

  Ptr<Out> const& out() const { return out_; }
  Ptr<In> const& in() const { return in_; }
  Demuxer* demuxer() const { return demuxer_.ptr(); }
  Transport* transport() const { return transport_.ptr(); }
  bool readOnlyPeer() const { return options_.readOnlyPeer; }
  uid_t peerUid() const { return options_.peerUid; }
  pid_t peerPid() const { return options_.peerPid; }
  // This connection's health entity (Orb/NboAttrLogHealth.h), named after the peer and
  // refreshed after each flush, receive and drain.
  Ptr<NboAttrLogHealth> const& health() const { return health_; }
  void refreshHealth();
  // Mounts health() on this connection itself, so the peer holds a copy of how this end
  // sees it. Its messages are left out of its own figures, and its changes go out at
  // most once per drain, first (see Orb/NboAttrLogHealth.h). Calling it again does
  // nothing.
  void publishHealth();
  bool healthPublished() const { return healthSa_ != nullptr; }
  // Told by the adapter base when it writes an abort marker.
  void abortSent(EntityId entity, AttributeId attr);
  std::uint64_t bytesSent() const { return bytesSent_; }
  String8 peerName() const { return transport_->name(); }

  // Mounts entity on this connection: creates its adapter (orbNboAttrLogSaIs with
  // flags), announces it (doSerializeOrphan), sends sync mode 2 (resynchronising) and
  // starts a flow-out at 6 that sends the whole entity; when that flow-out is done, a
  // sync-mode message 1 follows. A reader therefore sees every mount, first or after a
  // reconnect, as one snapshot between modes 2 and 1. Throws RangeException when the
  // entity's type does not stream.
  Ptr<Entity::OrbNboAttrLogSa> mount(
      Ptr<Entity> const& entity,
      PtrInterface::NotifieeConst::Orb_BitSet flags = Entity::OrbNboAttrLogSa::kDefaultFlags);
  // Removes entity's adapter from this connection.
  void unmount(Entity* entity);
  // Entities created (or adopted) from this connection's orphan messages, oldest first.
  std::vector<Ptr<Entity>> const& copies() const { return copies_; }
  // The copy of type typeName named name, or null.
  Ptr<Entity> copy(String8 const& typeName, Name const& name) const;
  // Entities an orphan may bring back instead of a new copy (a reconnecting reader's
  // copies): an orphan whose type and name (its first constructor argument, or none)
  // match one of them binds a new adapter to that entity, which is then updated by the
  // snapshot that follows, and moves it to copies(). The others stay in adoptable().
  void adoptableIs(std::vector<Ptr<Entity>> entities) { adoptable_ = std::move(entities); }
  std::vector<Ptr<Entity>> const& adoptable() const { return adoptable_; }
  // Removes every adapter from this connection (after it closed: the copies are kept,
  // and no adapter is left bound to a dead output).
  void detachAll();

  // Hands closed messages to the transport; returns bytes moved.
  std::size_t flush();
  // Reads what has arrived (at most maxBytes) and dispatches every complete message;
  // returns the number of messages dispatched.
  std::size_t receive(std::size_t maxBytes = ~std::size_t{0});
  // Runs the walks of pending flow-outs while the output has sufficient buffer.
  void drainFlowOuts();
  // flush, receive, drain, flush: one turn of the loop for this endpoint.
  std::size_t step();

  bool isOpen() const { return open_; }
  std::string const& closeReason() const { return closeReason_; }
  void close(std::string const& reason);
  // True while closed messages wait for the transport.
  bool wantsWrite() const { return out_->sendSize() > 0; }
  // Messages dispatched so far, counted when a read's messages have all been dispatched.
  std::uint64_t messagesReceived() const { return received_; }

  void reporterIs(Reporter r) { reporter_ = std::move(r); }
  void report(std::string const& line) const;
  void copyHandlerIs(CopyHandler h) { copyHandler_ = std::move(h); }

 private:
  // Whether the whole frame at frame (len bytes, all arrived) can be dispatched; closes
  // the connection when it cannot.
  bool frameOk(char const* frame, std::uint32_t len) {
    if (len >= kMinFrameSize && len <= kMaxFrameSize &&
        static_cast<std::uint8_t>(frame[kFrameHeaderSize]) == Connection::Out::kTransactOpen &&
        static_cast<std::uint8_t>(frame[len - 1]) == Connection::Out::kTransactClose) [[likely]]
      return true;
    frameRefused(len);
    return false;
  }
  void frameRefused(std::uint32_t len);
  // Dispatches the whole frames of data from pos to end, in order, until a frame is
  // incomplete or the connection closes; pos is moved past the frames dispatched (also
  // when a handler throws); returns false when a frame could not be framed (the
  // connection is closed then). arrived: the stream offset of data + end.
  bool dispatchFrames(char const* data, std::size_t end, std::size_t& pos, std::uint64_t arrived);
  // Dispatches the framed message at frame (tokens checked, the input positioned at it)
  // that is not for the adapter of the last message, or not an attribute message.
  void dispatchRest(char const* frame);
  void dispatchOther(char const* frame);
  void refused(char const* what);
  void createCopy(MsgHeader const& h);
  bool walk(Entity::OrbNboAttrLogSa* sa);
  // Sends the published health's pending changes while the output has room.
  void sendHealth();
  // Runs write, counting what it writes as the health's own bytes and messages.
  template <class F>
  void writeOwn(F const& write);
  // Bytes of the health's own messages the transport has taken.
  std::uint64_t ownBytesTaken();

  Ptr<Transport> transport_;
  EndpointOptions options_;
  Ptr<Out> out_;
  Ptr<In> in_;
  Ptr<Demuxer> demuxer_;
  std::string rbuf_;
  std::size_t rpos_ = 0;
  std::size_t rend_ = 0;
  std::uint64_t taken_ = 0;  // bytes taken from the transport (read or lent and consumed)
  bool dispatching_ = false;
  bool open_ = true;
  bool writeDead_ = false;
  std::string writeFailed_;
  std::string closeReason_;
  std::uint64_t received_ = 0;
  std::uint64_t bytesSent_ = 0;
  Ptr<NboAttrLogHealth> health_;
  Ptr<Entity::OrbNboAttrLogSa> healthSa_;  // set while health_ is published
  // Stream offsets [begin, end) of health messages not yet wholly taken by the transport.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> own_;
  std::uint64_t ownTaken_ = 0, ownWritten_ = 0, ownMessages_ = 0;
  Seconds lastResync_ = 0;
  String8 lastAbort_;
  std::vector<Ptr<Entity>> mounted_;
  std::vector<Ptr<Entity>> copies_;
  std::vector<Ptr<Entity>> adoptable_;
  std::vector<Entity::OrbNboAttrLogSa*> syncPending_;
  Reporter reporter_;
  CopyHandler copyHandler_;
};

struct ListenOptions {
  mode_t mode = 0600;
  // The server's own uid is accepted unless ownUid is false; then only the listed ones.
  bool ownUid = true;
  std::vector<uid_t> uids;          // accepted besides the server's own uid
  std::vector<uid_t> readOnlyUids;  // accepted read-only
  bool readOnly = false;            // every peer read-only
  std::size_t outCapacity = Out::kDefaultCapacity;
  // Each accepted connection publishes its health entity to its peer (publishHealth).
  bool publishHealth = false;
  // Each accepted connection carries its stream through a shared-memory region offered
  // to the peer (see SHARED MEMORY), which must connect with EndpointOptions::sharedMemory.
  bool sharedMemory = false;
};

// A Unix-domain socket served at a path. The path is removed when the listener dies.
class Listener : public VFPtrInterface {
 public:
  // Throws RangeException when the path is taken by anything but a stale socket, or the
  // socket cannot be made.
  static Ptr<Listener> listen(std::string const& path, ListenOptions const& options = {});
  ~Listener() override;
  int fd() const { return fd_; }
  std::string const& path() const { return path_; }
  // The next waiting peer, or null when none waits. A refused peer (uid) is closed and
  // reported through reporter, and null returned.
  Ptr<Endpoint> accept(Endpoint::Reporter const& reporter = {});

 private:
  Listener(int fd, std::string path, ListenOptions options);
  int fd_;
  std::string path_;
  ListenOptions options_;
};

// Connects to a socket served at path. Throws RangeException when nobody serves it.
Ptr<Endpoint> connectUnix(std::string const& path, EndpointOptions const& options = {});

}  // namespace Orb::NboAttrLog
