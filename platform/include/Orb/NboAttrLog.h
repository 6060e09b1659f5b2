// The attribute log: the message stream that copies entity state between processes.
// This header owns the bytes. A peer written from the description below alone can talk
// to ours.
//
// STREAM. A connection carries a sequence of messages in each direction, back to back,
// nothing between them. All numbers are in network byte order (most significant byte
// first). A message is:
//
//   u32  length      of the whole message, these four bytes included; at least 28,
//                    at most kMaxFrameSize (1 MiB). Anything else ends the connection:
//                    the stream cannot be resynchronised after a bad length.
//   u32  entity id, low word       .
//   u32  entity id, high word       |
//   s32  attribute id               |  the header (MsgHeader), 22 bytes
//   u8   size flag                  |  0: the payload is one bool or 32-bit number,
//   u32  fixed size                 |     whose size fixed size gives; 1: anything else
//   u32  reserved (0)               |
//   u8   kind                      '   0 attribute message, 1 transaction marker
//   u8   token 1                   the body opens (Connection::Out::TransactToken)
//   ...  payload
//   u8   token 3                   the body closes: the last byte of every message
//
// A message whose body does not open with 1 and close with 3 is refused whole.
//
// PRIMITIVES in the payload, untagged, in the order written (the reader knows the order):
//   bool            u8, 0 or 1 (other values are refused)
//   unsigned char   u8
//   int             s32, two's complement
//   unsigned int    u32
//   double          the 8 bytes of its IEEE-754 binary64 form (Seconds)
//   string          u32 length n, then n bytes (any byte, NUL included; no terminator)
//   entity id       u32 low word, u32 high word
//   type id         string: the type's full name ("Cli::Config"); the catalogue finds
//                   the type by it (OrbType::typeNode)
//   section mark    u8 0xFE, u8 section number (currentPayloadSectionIs). No string,
//                   number or piece length in a payload can start with 0xFE where a
//                   section may follow (lengths stay below kMaxFrameSize), so an empty
//                   section is seen as the next mark.
//   string piece    u32 whole length t, u32 offset o, u32 piece length n, n bytes:
//                   bytes o..o+n-1 of a string of t bytes. Pieces of one string come in
//                   order (the first at offset 0, each starting where the last ended),
//                   and the string is complete when o + n == t. An empty string is one
//                   piece 0, 0, 0. A piece that does not start where the received bytes
//                   end, announces another whole length, or reaches past it is refused.
//
// MESSAGES the framework itself writes:
//   transaction marker   header (entity id, attribute id, 1, 0, 0, kind 1); body token 1,
//                        u8 type (0 begin, 1 abort, 2 end), u32 n, token 3. The receiver
//                        calls handleAttrTransaction(attribute id, type, n) on the adapter.
//   sync mode            header (entity id, 135, 0, 4, 0, 0); body token 1, u32 mode,
//                        token 3. Modes: 0 none, 1 synchronised (the whole entity has
//                        arrived), 2 resynchronising, 3 set on message channels.
//   orphan               header (1, 0, 136, 1, 0, 0); body token 1, section 1, type id,
//                        section 3, the constructor arguments of the type (its name as a
//                        string; nothing for a type without a name), section 4, the entity
//                        id its messages will carry, token 3. The receiver creates a copy
//                        with the type's newEntity(input, ...) reading section 3, and routes
//                        later messages for that entity id to the copy.
//
// ENTITY IDS are two words; a sender assigns its entities ids whose low word is odd (bit
// 0: "unified" ids, unique per sending process). 1/0 is reserved for orphan messages.
//
// SIZES. maxMessageSize() (32768) is what an ordinary message stays within; a writer
// that must send more splits a string into pieces. bufferBlockSize() (49152) is the
// block the serializers reason in. The output's buffer is bounded: see Out.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Orb/Assert.h"
#include "Orb/Exception.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Types.h"

namespace Orb {

// The two words that name an entity on a connection.
struct EntityId {
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  EntityId() = default;
  constexpr EntityId(std::uint32_t l, std::uint32_t h) : low(l), high(h) {}
  // Bit 0 of the low word: an id assigned by the sending process's framework.
  bool isUnified() const { return low & 1u; }
  std::uint64_t value() const { return std::uint64_t{high} << 32 | low; }
  friend bool operator==(EntityId, EntityId) = default;
};

// The tag of the value constructors that read a value from an input:
// Value(Orb::NboAttrLog::In*, Orb::StreamBogon).
struct StreamBogon {};

// A type named on the wire by its full name.
struct TypeId {
  String8 name;
  TypeId() = default;
  explicit TypeId(String8 fullName) : name(std::move(fullName)) {}
  friend bool operator==(TypeId const&, TypeId const&) = default;
};

// The vocabulary shared by message outputs.
class Connection {
 public:
  class Out;
};

class Connection::Out : public VFPtrInterface {
 public:
  // 1 opens a message body, 3 closes it; 2 is unused and refused.
  enum TransactToken : std::uint8_t { kTransactOpen = 1, kTransactClose = 3 };
};

// The vocabulary shared by message inputs: checked reads of one message.
class ByteConnection {
 public:
  class In;
};

namespace NboAttrLog {

inline constexpr std::size_t kFrameHeaderSize = 26;  // length word + MsgHeader
inline constexpr std::size_t kMinFrameSize = kFrameHeaderSize + 2;
inline constexpr std::size_t kMaxFrameSize = 1u << 20;
// A string assembled from pieces may not announce more than this.
inline constexpr std::size_t kMaxStringSize = 64u << 20;
inline constexpr std::uint8_t kSectionMark = 0xFE;
inline constexpr std::uint8_t kKindAttribute = 0;
inline constexpr std::uint8_t kKindTransactionMarker = 1;
inline constexpr AttributeId kSyncModeAttrId = 135;
inline constexpr AttributeId kOrphanAttrId = 136;
inline constexpr EntityId kOrphanEntityId{1, 0};

using PayloadSection = std::uint8_t;

// The header fields of a message, in wire order.
struct MsgHeader {
  EntityId entityId;
  AttributeId attrId = 0;
  std::uint8_t sizeFlag = 1;
  std::uint32_t fixedSize = 0;
  std::uint32_t reserved = 0;
  std::uint8_t kind = kKindAttribute;
  MsgHeader() = default;
  MsgHeader(EntityId id, AttributeId attr, std::uint8_t sizeFlag_, std::uint32_t fixedSize_,
            std::uint32_t reserved_, std::uint8_t kind_)
      : entityId(id),
        attrId(attr),
        sizeFlag(sizeFlag_),
        fixedSize(fixedSize_),
        reserved(reserved_),
        kind(kind_) {}
};

class In;
class Out;
class Demuxer;
class Endpoint;  // Orb/NboAttrLogConnection.h

namespace detail {
inline void put32(char* p, std::uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}
inline std::uint32_t get32(char const* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
}  // namespace detail

}  // namespace NboAttrLog

// Reads one message in the order it was written. Every read is checked against what the
// message holds (and against a ConnectionInSizeAnchor's limit): a read that needs more
// than remains throws RangeException ("attribute log: ...") and leaves the position
// where it was, so a truncated or lying message can neither make the reader read past
// its end nor allocate more than it carries.
class ByteConnection::In : public VFPtrInterface {
 public:
  In() = default;
  // A reader over a copy of the size bytes at data, positioned at the first.
  In(void const* data, std::size_t size);
  explicit In(std::string_view bytes) : In(bytes.data(), bytes.size()) {}
  ~In() override;

  std::uint8_t nextU8() { return static_cast<std::uint8_t>(*take(1, "a byte")); }
  std::uint32_t nextU32() { return NboAttrLog::detail::get32(take(4, "a 32-bit number")); }
  std::int32_t nextS32() { return static_cast<std::int32_t>(nextU32()); }
  // Throws for a byte other than 0 or 1.
  bool nextbool();
  Seconds nextSeconds();
  // Throws RangeException "attribute log: message ends inside a string length" or
  // "attribute log: string of <n> bytes but <m> left in the message". Checked before
  // anything is allocated: the length is the peer's word, not ours.
  String8 nextString() { return String8(nextStringView()); }
  // The next string's bytes without a copy, checked as nextString checks them. The view
  // points into the message: it is valid until the input moves to another message or
  // ends. For a connection's input that is until the handler reading it returns; a
  // handler that keeps the text copies it into its own storage.
  std::string_view nextStringView() {
    if (remaining() < 4) [[unlikely]]
      stringLengthShort();
    std::uint32_t n = NboAttrLog::detail::get32(data_ + pos_);
    if (n > remaining() - 4) [[unlikely]]
      stringTooLong(n);
    char const* p = data_ + pos_ + 4;
    pos_ += 4 + std::size_t{n};
    return {p, n};
  }
  EntityId nextEntityId();
  TypeId nextTypeId() { return TypeId(nextString()); }
  // Throws unless the next byte is tok.
  void nextToken(Connection::Out::TransactToken tok);
  // Throws unless a section mark for s comes next.
  void nextSection(NboAttrLog::PayloadSection s);
  // True when a section mark comes next (without reading it).
  bool atSection() const {
    return remaining() >= 2 && static_cast<std::uint8_t>(data_[pos_]) == NboAttrLog::kSectionMark;
  }
  // Copies the next n bytes to p.
  void nextBytes(void* p, std::size_t n) { std::memcpy(p, take(n, "bytes"), n); }

  // The message's size and the bytes consumed of it; remaining() is what may still be
  // read (up to the innermost size anchor).
  std::size_t size() const { return size_; }
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return limit_ - pos_; }
  char const* cursor() const { return data_ + pos_; }

 protected:
  friend class ConnectionInSizeAnchor;
  // Reads a message of size bytes at data (not copied: the caller keeps it alive).
  void viewIs(char const* data, std::size_t size) {
    data_ = data;
    size_ = limit_ = size;
    pos_ = 0;
  }
  char const* take(std::size_t n, char const* what) {
    if (n > remaining()) [[unlikely]]
      shortRead(n, what);
    char const* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  [[noreturn]] void shortRead(std::size_t n, char const* what) const;
  [[noreturn]] void stringLengthShort() const;
  [[noreturn]] void stringTooLong(std::uint32_t n) const;

  std::size_t limit_ = 0;

 private:
  std::string own_;
  char const* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

// Limits the reads of an input to size more bytes for its lifetime (never beyond what
// the enclosing limit allows), and restores the enclosing limit when it ends.
class ConnectionInSizeAnchor {
 public:
  ConnectionInSizeAnchor(ByteConnection::In* in, std::size_t size);
  template <class I>
  ConnectionInSizeAnchor(Ptr<I> const& in, std::size_t size)
      : ConnectionInSizeAnchor(in.ptr(), size) {}
  ~ConnectionInSizeAnchor() { in_->limit_ = saved_; }
  ConnectionInSizeAnchor(ConnectionInSizeAnchor const&) = delete;
  ConnectionInSizeAnchor& operator=(ConnectionInSizeAnchor const&) = delete;

 private:
  ByteConnection::In* in_;
  std::size_t saved_;
};

namespace NboAttrLog {

// The input of one connection: it reads the message currently being dispatched (the
// driver positions it at the payload, after token 1 and before token 3), or, built from
// bytes, a standalone payload (as a type object's newEntity reads constructor arguments).
class In : public ByteConnection::In {
 public:
  using ByteConnection::In::In;
  ~In() override;

  // Appends the next string piece to partial. Throws RangeException when the piece is
  // truncated, out of place, announces more than kMaxStringSize, or reaches past the
  // announced length; partial is unchanged then. On a connection's input, the bytes that
  // have arrived behind the piece (each counted for one string only) let partial reserve
  // its whole length at once (String8::Iterator::pieceIs).
  In& operator>>(String8::Iterator& partial);

  // The header of the message being read (default for a standalone input); after a
  // connection's dispatch, of the last message dispatched.
  MsgHeader const& header() const {
    if (frame_) [[unlikely]]
      headerDecode();
    return header_;
  }
  Endpoint* endpoint() const { return endpoint_; }
  Demuxer* demuxer() const;
  // The framework flag the adapter lookups test: set on inputs of driver connections,
  // whose senders assign unified entity ids.
  bool hasUnifiedEntityIds() const { return endpoint_ != nullptr; }

  // For the connection: the message at data (header excluded) becomes the one read.
  void messageIs(MsgHeader const& h, char const* body, std::size_t size) {
    frame_ = nullptr;
    header_ = h;
    viewIs(body, size);
  }
  // For the connection: the framed message at frame, len bytes of it (already checked
  // to be at least kMinFrameSize), becomes the one read; the payload runs between the
  // body's tokens. Its header is decoded when first asked for (many handlers never
  // ask): the frame must stay where it is until frameSettle().
  void frameIs(char const* frame, std::size_t len) {
    frame_ = frame;
    viewIs(frame + kFrameHeaderSize + 1, len - kFrameHeaderSize - 2);
  }
  // For the connection, before the frame's bytes move or go: decodes its header if that
  // has not been done, so header() stays valid.
  void frameSettle() {
    if (frame_) headerDecode();
  }
  // For the connection, while it dispatches frames: the bytes it holds end at end, which
  // is streamOffset bytes into the stream (null when none are held).
  void arrivedIs(char const* end, std::uint64_t streamOffset) {
    arrivedEnd_ = end;
    arrivedAt_ = streamOffset;
  }
  void endpointIs(Endpoint* e) { endpoint_ = e; }

 private:
  void headerDecode() const {
    header_.entityId = EntityId(detail::get32(frame_ + 4), detail::get32(frame_ + 8));
    header_.attrId = static_cast<AttributeId>(detail::get32(frame_ + 12));
    header_.sizeFlag = static_cast<std::uint8_t>(frame_[16]);
    header_.fixedSize = detail::get32(frame_ + 17);
    header_.reserved = detail::get32(frame_ + 21);
    header_.kind = static_cast<std::uint8_t>(frame_[25]);
    frame_ = nullptr;
  }

  mutable MsgHeader header_;
  mutable char const* frame_ = nullptr;  // the frame whose header is not decoded yet
  Endpoint* endpoint_ = nullptr;
  char const* arrivedEnd_ = nullptr;
  std::uint64_t arrivedAt_ = 0;
  std::uint64_t credited_ = 0;  // the stream offset up to which arrived bytes paid for a string
};

inline Ptr<In> const& operator>>(Ptr<In> const& in, String8::Iterator& partial) {
  *in >> partial;
  return in;
}

// The output of one connection: a bounded buffer of whole messages waiting for the
// transport.
//
// BOUND. capacity() (default 196608 bytes, four buffer blocks) is the buffer's size.
// freeSpace() is capacity minus the bytes waiting (0 when more wait); hasSufficientBuffer()
// is true while at least kSufficientFree (4096) bytes are free. Writing never blocks and
// never waits: a writer that finds too little room defers (that is what flow-outs are
// for). A writer that writes anyway may overrun capacity by at most kMaxFrameSize; a
// message that would overrun more, or any single message longer than kMaxFrameSize,
// throws RangeException "attribute log: output full" or "attribute log: message too
// long" and is discarded whole, so the buffer never holds more than capacity plus one
// frame and never holds part of a message.
//
// MESSAGES. nextHeaderIs opens a message (closing one left open); the << operators
// append to it in call order; writing token 3 closes it. Only closed messages are handed
// to the transport. Writing with no open message throws RangeException.
//
// MESSAGE WRITER. Out::Message writes one whole message whose size has a known bound:
// it tests for room once, writes through a cursor of its own, and publishes the message
// (length word, end, count) once, on close(). The bytes are exactly those of
// nextHeaderIs, token 1, the same << writes and token 3. See Out::Message. Out::Run
// writes many such messages through one cursor and publishes them together.
//
// HELD PIECES. An output whose transport gathers (holdsPiecesIs) does not copy a string
// piece of kHoldMin bytes or more: it holds the text (a counted, immutable block) and
// hands the piece's bytes to the transport where they lie (sendSegments). They count as
// waiting bytes all the same, so freeSpace() and every bound above are what they would
// be with the bytes copied; sendData() copies them in first, so it still sees every
// closed byte in one run.
class Out : public Connection::Out {
 public:
  template <class Self>
  class PayloadWrites;
  class Message;
  class Run;
  static constexpr std::size_t kDefaultCapacity = 4 * 49152;
  // The least a connection's output is given (EndpointOptions::outCapacity below it is
  // raised to it): one ordinary message, the room a string piece waits for.
  static constexpr std::size_t kMinEndpointCapacity = 32768;
  static constexpr std::size_t kSufficientFree = 4096;
  static constexpr std::size_t kDefaultPieceLimit = 32768 - kFrameHeaderSize - 2 - 12;
  // The least piece held rather than copied: below it, a copy costs less than a segment.
  static constexpr std::size_t kHoldMin = 4096;

  explicit Out(std::size_t capacity = kDefaultCapacity);
  ~Out() override;

  bool hasSufficientBuffer() const { return freeSpace() >= kSufficientFree; }
  std::size_t freeSpace() const {
    std::size_t w = waiting();
    return w >= capacity_ ? 0 : capacity_ - w;
  }
  // Always true here: this output always knows its free space.
  bool hasFreeSpaceFigure() const { return true; }
  std::size_t capacity() const { return capacity_; }
  void capacityIs(std::size_t n) {
    capacity_ = n;
    boundIs();
    limitIs();
  }
  // Bytes buffered: closed messages not yet taken by the transport, and the open one.
  std::size_t waiting() const { return end_ - waitBase_; }
  std::size_t maxMessageSize() const { return 32768; }
  std::size_t bufferBlockSize() const { return 49152; }
  // The most bytes one string piece carries (operator<< of an IteratorConst).
  std::size_t pieceLimit() const { return pieceLimit_; }
  void pieceLimitIs(std::size_t n) { pieceLimit_ = n ? n : 1; }

  void nextHeaderIs(MsgHeader const& h) {
    if (end_ != closed_) [[unlikely]]
      messageClose();
    if (end_ + kFrameHeaderSize > bound_) [[unlikely]]
      headerRoom();
    writeHeader(h);
  }
  Out& operator<<(bool v) { return put8(v ? 1 : 0); }
  Out& operator<<(unsigned char v) { return put8(v); }
  Out& operator<<(int v) { return put32(static_cast<std::uint32_t>(v)); }
  Out& operator<<(unsigned int v) { return put32(v); }
  Out& operator<<(double v);
  Out& operator<<(String8 const& s) {
    std::string_view const v = s.view();  // one test of the inline tag, not two
    if (end_ + 4 + v.size() > limit_) [[unlikely]]
      return putStringSlow(v);
    Byte* p = buf_.data() + end_;
    end_ += 4 + v.size();
    store32(p, static_cast<std::uint32_t>(v.size()));
    copyBytes(p + 4, v.data(), v.size());
    return *this;
  }
  Out& operator<<(EntityId id) { return put32(id.low).put32(id.high); }
  Out& operator<<(TypeId const& t) { return *this << t.name; }
  // A text is written as a String8, never as the bool a pointer would convert to.
  Out& operator<<(char const* s) { return *this << String8(s); }
  // Token 3 closes the message.
  Out& operator<<(TransactToken t) {
    put8(t);  // throws unless a message is open
    if (t == kTransactClose) messageClose();
    return *this;
  }
  // Writes the next piece of it.text() (at most pieceLimit() bytes; an empty text is one
  // empty piece) and advances it past the piece.
  Out& operator<<(String8::IteratorConst& it);
  void currentPayloadSectionIs(PayloadSection s);
  // Whether large pieces are held instead of copied (see HELD PIECES); off by default.
  bool holdsPieces() const { return holdsPieces_; }
  void holdsPiecesIs(bool b) { holdsPieces_ = b; }
  // Closes the open message, if any (a message is normally closed by token 3).
  void messageEnd() {
    if (hasOpenMessage()) messageClose();
  }
  // An open message always holds its header: bytes after the closed ones.
  bool hasOpenMessage() const { return end_ != closed_; }
  // Whether an Out::Message of this payload bound opens with nothing out of line: no
  // message left open, and room within the bound and the storage. Tested just before
  // the message, it is the message's own room test, which then folds away: a writer
  // that hands the other case to an out-of-line copy of itself makes no call on its
  // fast path, and so saves no registers.
  bool hasRoomFor(std::size_t payloadBound) const { return end_ == closed_ && fits(payloadBound); }

  std::uint64_t messagesWritten() const { return messages_; }

  // The input of the same connection (messages coming back), or null.
  Ptr<In> const& reverseLog() const { return reverseLog_; }
  Endpoint* endpoint() const { return endpoint_; }
  // Also points reverseLog() at e's input (which lives as long as e).
  void endpointIs(Endpoint* e);

  // For the transport: the closed bytes waiting, and how many it took. sendData() copies
  // held pieces in first.
  char const* sendData() {
    if (isScattered()) [[unlikely]]
      flatten();
    return reinterpret_cast<char const*>(buf_.data()) + sent_;
  }
  std::size_t sendSize() const { return closed_ - sent_ + held_ - heldOpen_; }
  // For a gathering transport: the closed bytes waiting as at most max runs, in order,
  // into v; returns the number of runs (fewer than all when max is reached).
  struct Segment {
    char const* p;
    std::size_t n;
  };
  std::size_t sendSegments(Segment* v, std::size_t max) const;
  // Whether closed bytes wait in more than one run (then sendSegments is the way to
  // send them without a copy).
  bool isScattered() const { return held_ != heldOpen_; }
  void sent(std::size_t n);
  // For a transport that takes whole buffers: when every byte waiting is closed and
  // starts at the front of the storage, the storage changes places with spare (whose
  // content becomes free space) and the bytes handed over are counted as sent; returns
  // their number, or 0 when the output is not in that state (nothing changes then).
  using Storage = std::basic_string<char8_t>;
  std::size_t storageSwap(Storage& spare);

 private:
  static constexpr std::size_t kReclaimAfter = 64u << 10;
  // One comparison per write: limit_ is where the open message must stop, the least of
  // its frame limit, the buffer bound and the storage (0 with no open message), so the
  // slow path sees every write that would refuse or grow the storage.
  // The buffer holds char8_t, not char: a store of a char may change any object, so
  // every write would make the compiler reload end_ and limit_ from memory (a chain of
  // store-to-load round trips through each message); a char8_t store changes only the
  // buffer, and the offsets stay in registers while a message is written.
  using Byte = char8_t;
  static void store32(Byte* p, std::uint32_t v) {
    // As bytes of the swapped word: shifting the bytes out of v one by one, where the
    // compiler knows some of them are zero (a short length), gave a chain of shifts.
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
    auto const b = std::bit_cast<std::array<Byte, 4>>(v);
    for (int i = 0; i < 4; ++i) p[i] = b[i];
  }
  // Words of the buffer's own type, at any address: a store of one changes only the
  // buffer (see Byte).
  struct [[gnu::packed]] Word16 {
    Byte v __attribute__((vector_size(16)));
  };
  struct [[gnu::packed]] Word8 {
    Byte v __attribute__((vector_size(8)));
  };
  struct [[gnu::packed]] Word4 {
    Byte v __attribute__((vector_size(4)));
  };
  template <class W>
  static void storeWord(Byte* p, char const* from) {
    W w;
    std::memcpy(&w, from, sizeof w);
    *reinterpret_cast<W*>(p) = w;
  }
  Byte* grow(std::size_t n) {
    if (end_ + n > limit_) [[unlikely]]
      growSlow(n);
    std::size_t at = end_;
    end_ += n;
    return buf_.data() + at;
  }
  // The slow paths grow the storage or refuse (see BOUND); the put ones then write too.
  // A write's slow path is out of line whole, so that the inline path keeps nothing
  // across a call (no registers to save on every message).
  [[gnu::cold]] void growSlow(std::size_t n);
  [[gnu::cold]] void headerRoom();
  [[gnu::cold]] Out& put8Slow(std::uint8_t v);
  [[gnu::cold]] Out& put32Slow(std::uint32_t v);
  [[gnu::cold]] Out& putStringSlow(std::string_view v);
  // For Message: the room test's slow path, a piece, and the held pieces of a message
  // dropped.
  [[gnu::cold]] void messageRoom(std::size_t payloadBound);
  bool fits(std::size_t payloadBound) const {
    return payloadBound <= kMaxFrameSize - kFrameHeaderSize - 2 &&
           end_ + kFrameHeaderSize + 2 + payloadBound <= bound_;
  }
  struct PieceEnd {
    Byte* p;           // the cursor after the piece
    std::size_t held;  // the piece's bytes when held, else 0
  };
  PieceEnd pieceAt(Byte* p, std::size_t room, String8::IteratorConst& it);
  [[gnu::cold]] void heldDrop();
  // Held bytes count against the frame and the bound as stored bytes do.
  void limitIs() {
    limit_ = hasOpenMessage() ? std::min(closed_ + kMaxFrameSize - heldOpen_, bound_) : 0;
  }
  // What any message may reach: the buffer bound and the storage. Kept beside limit_ so
  // that opening a message costs one comparison. Every change of sent_ or held_ ends
  // here, so waitBase_ is set here too.
  void boundIs() {
    std::size_t const reach = sent_ + capacity_ + kMaxFrameSize;
    bound_ = std::min(reach > held_ ? reach - held_ : 0, buf_.size());
    waitBase_ = sent_ - held_;
  }
  // Longer texts without a call too where the processor has a string move: a call to
  // memcpy, even one never taken, makes every writer that copies a text keep its values
  // in saved registers, saved and restored on each message.
  static void copyLong(Byte* to, char const* from, std::size_t n) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(n) : : "memory");
#else
    std::memcpy(to, from, n);
#endif
  }
  // Short texts (most keys and values) are copied without a call, in two overlapping
  // words of the size that covers them.
  static void copyBytes(Byte* to, char const* from, std::size_t n) {
    if (n >= 16) {
      if (n > 32) return copyLong(to, from, n);
      storeWord<Word16>(to, from);
      storeWord<Word16>(to + n - 16, from + n - 16);
    } else if (n >= 8) {
      storeWord<Word8>(to, from);
      storeWord<Word8>(to + n - 8, from + n - 8);
    } else if (n >= 4) {
      storeWord<Word4>(to, from);
      storeWord<Word4>(to + n - 4, from + n - 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<Byte>(from[i]);
    }
  }
  // The open message starts at closed_ (messages lie back to back).
  void messageClose() {
    std::size_t length = end_ - closed_;
    if (heldOpen_ != 0) [[unlikely]]
      length += heldOpen_, heldOpen_ = 0;
    store32(buf_.data() + closed_, static_cast<std::uint32_t>(length));
    closed_ = end_;
    limit_ = 0;
    ++messages_;
  }
  // Requires room for the header below bound_ (and no message open). The length, at 0,
  // is written on closing.
  void writeHeader(MsgHeader const& h) {
    Byte* p = buf_.data() + end_;
    limit_ = std::min(end_ + kMaxFrameSize, bound_);
    end_ += kFrameHeaderSize;
    storeHeader(p, h);
  }
  // The header at p + 4, and with open token 1 after it (at p + 26), still in two stores:
  // bytes 4 to 19 and 19 to 26.
  template <bool open = false>
  static void storeHeader(Byte* p, MsgHeader const& h) {
    if constexpr (std::endian::native == std::endian::little) {
      auto const be = [](std::uint32_t v) -> std::uint64_t { return __builtin_bswap32(v); };
      std::uint64_t const w0 = be(h.entityId.low) | be(h.entityId.high) << 32;
      std::uint64_t const w1 = be(static_cast<std::uint32_t>(h.attrId)) |
                               std::uint64_t{h.sizeFlag} << 32 | be(h.fixedSize) << 40;
      std::uint64_t const w2 =
          be(h.fixedSize) >> 8 | be(h.reserved) << 24 | std::uint64_t{h.kind} << 56;
      using Pair = std::uint64_t __attribute__((vector_size(16)));
      *reinterpret_cast<Word16*>(p + 4) = std::bit_cast<Word16>(Pair{w0, w1});
      if constexpr (open)
        *reinterpret_cast<Word8*>(p + 19) =
            std::bit_cast<Word8>(w2 >> 8 | std::uint64_t{kTransactOpen} << 56);
      else
        *reinterpret_cast<Word8*>(p + 18) = std::bit_cast<Word8>(w2);
    } else {
      store32(p + 4, h.entityId.low);
      store32(p + 8, h.entityId.high);
      store32(p + 12, static_cast<std::uint32_t>(h.attrId));
      p[16] = static_cast<Byte>(h.sizeFlag);
      store32(p + 17, h.fixedSize);
      store32(p + 21, h.reserved);
      p[25] = static_cast<Byte>(h.kind);
      if constexpr (open) p[26] = static_cast<Byte>(kTransactOpen);
    }
  }
  Out& put8(std::uint8_t v) {
    if (end_ + 1 > limit_) [[unlikely]]
      return put8Slow(v);
    buf_.data()[end_++] = static_cast<Byte>(v);
    return *this;
  }
  Out& put32(std::uint32_t v) {
    if (end_ + 4 > limit_) [[unlikely]]
      return put32Slow(v);
    store32(buf_.data() + end_, v);
    end_ += 4;
    return *this;
  }
  // Whether n more bytes of the open message would pass its frame or the bound (or no
  // message is open); refuse(n) then says which.
  bool refuses(std::size_t n) const;
  [[noreturn]] void refuse(std::size_t n);
  void holdPiece(String8 const& text, std::size_t offset, std::size_t n);
  void flatten();

  // A piece's bytes, standing in the stream just before the stored byte at.
  struct Held {
    std::size_t at;
    char const* p;
    std::size_t n;
    String8 text;  // keeps p alive
  };

  // What every message writes, side by side at the front. end_ and closed_ are not
  // neighbours: a message closes by storing one value to both, which the compiler would
  // merge into one vector store, and the next read of end_ (the writer's room test)
  // would wait for it (a store of 16 bytes does not forward to a read of 8 quickly).
  std::size_t end_ = 0;
  std::size_t limit_ = 0;
  std::size_t closed_ = 0;
  std::uint64_t messages_ = 0;
  std::size_t bound_ = 0;
  std::size_t heldOpen_ = 0;  // bytes of held pieces in the open message
  Storage buf_;
  std::size_t sent_ = 0;
  // sent_ less the held bytes, modulo 2^64 (set with bound_): waiting() in one subtraction.
  std::size_t waitBase_ = 0;
  std::size_t capacity_;
  std::size_t pieceLimit_ = kDefaultPieceLimit;
  std::vector<Held> pieces_;  // held pieces, in stream order; those before heldFirst_ are sent
  std::size_t heldFirst_ = 0;
  std::size_t held_ = 0;  // bytes of held pieces not yet sent
  bool holdsPieces_ = false;
  Endpoint* endpoint_ = nullptr;
  // A counted copy of the endpoint's input rather than a pointer to it: a handler reaches
  // its input with one load less.
  Ptr<In> reverseLog_;
};

// The payload writes of a message with its room reserved (Out::Message, Out::Run):
// each stores the bytes at the message's own cursor, and no field of the output.
// Requires (every write): the payload bound covers this write and the ones before it;
// a write past it is an assertion. Throws: nothing.
template <class Self>
class Out::PayloadWrites {
 public:
  Self& operator<<(bool v) { return put8(v ? 1 : 0); }
  Self& operator<<(unsigned char v) { return put8(v); }
  Self& operator<<(int v) { return put32(static_cast<std::uint32_t>(v)); }
  Self& operator<<(unsigned int v) { return put32(v); }
  Self& operator<<(double v) {
    std::uint64_t const b = std::bit_cast<std::uint64_t>(v);
    Byte* const p = take(8);
    Out::store32(p, static_cast<std::uint32_t>(b >> 32));
    Out::store32(p + 4, static_cast<std::uint32_t>(b));
    return self();
  }
  Self& operator<<(String8 const& s) { return *this << s.view(); }
  // A string from any bytes (as a String8 of them is written).
  Self& operator<<(std::string_view v) {
    Byte* const p = take(4 + v.size());
    Out::store32(p, static_cast<std::uint32_t>(v.size()));
    Out::copyBytes(p + 4, v.data(), v.size());
    return self();
  }
  Self& operator<<(EntityId id) {
    Byte* const p = take(8);
    Out::store32(p, id.low);
    Out::store32(p + 4, id.high);
    return self();
  }
  Self& operator<<(TypeId const& t) { return *this << t.name; }
  void currentPayloadSectionIs(PayloadSection s) {
    Byte* const p = take(2);
    p[0] = static_cast<Byte>(kSectionMark);
    p[1] = static_cast<Byte>(s);
  }

 protected:
  Self& self() { return static_cast<Self&>(*this); }
  // Opens the frame at p: the header, token 1, and the room for payloadBound bytes.
  void open(Byte* p, MsgHeader const& h, std::size_t payloadBound) {
    start_ = p;
    room_ = p + kFrameHeaderSize + 1 + payloadBound;  // the byte after is token 3's
    Out::storeHeader<true>(p, h);
    p_ = p + kFrameHeaderSize + 1;
  }
  // Writes token 3 and the length word (counting held more bytes); returns the bytes
  // stored.
  std::size_t seal(std::size_t held) {
    *p_++ = static_cast<Byte>(kTransactClose);
    std::size_t const stored = static_cast<std::size_t>(p_ - start_);
    Out::store32(start_, static_cast<std::uint32_t>(stored + held));
    return stored;
  }
  Byte* take(std::size_t n) {
    ORB_ASSERT(n <= static_cast<std::size_t>(room_ - p_));
    Byte* const p = p_;
    p_ += n;
    return p;
  }
  Self& put8(std::uint8_t v) {
    *take(1) = static_cast<Byte>(v);
    return self();
  }
  Self& put32(std::uint32_t v) {
    Out::store32(take(4), v);
    return self();
  }

  Byte* start_;  // the frame's first byte (its length word)
  Byte* p_;      // the cursor
  Byte* room_;   // the end of the room for the payload
};

// One message written whole, with its room reserved up front:
//
//   Out::Message m(out, MsgHeader(id, attr, 1, 0, 0, 0), 4 + text.size());
//   m << text;
//   m.close();
//
// writes what out.nextHeaderIs(...); out << kTransactOpen << text << kTransactClose
// writes, byte for byte. The payload bound is the most bytes written between the tokens:
// bool and unsigned char 1; int and unsigned int 4; double and entity id 8; a string or
// type id 4 plus its bytes; a section mark 2; a string piece 12 plus the bytes it takes
// (at most pieceLimit()). Each write checks that it stays within the bound; where the
// bound is a sum the compiler sees (constants, and the sizes of the very views then
// written), those checks fold away.
//
// The cursor lives in the message object, not in the output: the writes store only the
// message's bytes, and the output's offsets are stored once, on close.
class Out::Message : public Out::PayloadWrites<Out::Message> {
 public:
  // Requires: while the message is open, nothing else writes to out (no other Message,
  // no nextHeaderIs, no <<) and no transport takes from it (flush, sent, storageSwap):
  // the message's bytes sit past out's end until close().
  // Effects: closes a message the << operators left open (as nextHeaderIs does), makes
  // room for a frame of kFrameHeaderSize + 2 + payloadBound bytes, and writes h and
  // token 1. Nothing reaches out's waiting bytes until close(). The room is tested here
  // only: a capacity lowered while the message is open binds the next one.
  // Throws: RangeException "attribute log: message too long (more than 1048576 bytes)"
  // when that frame passes kMaxFrameSize, else "attribute log: output full (<n> bytes
  // waiting)" when it passes the bound (see BOUND): the words of the << write that would
  // pass them, and the state it leaves (nothing of this message written). A payload
  // bound above the bytes written can refuse a message the << operators would take.
  // Cost: one room test (two comparisons; growing the storage out of line), two stores
  // for the header and token 1.
  Message(Out& out, MsgHeader const& h, std::size_t payloadBound) : out_(&out) {
    if (out.end_ != out.closed_) [[unlikely]]
      out.messageClose();
    if (!out.fits(payloadBound)) [[unlikely]]
      out.messageRoom(payloadBound);
    open(out.buf_.data() + out.end_, h, payloadBound);
  }
  // Effects: a message not closed is dropped: none of its bytes reach the transport
  // (during unwinding that keeps a half-written message off the wire).
  ~Message() {
    if (out_ && held_ != 0) [[unlikely]]
      out_->heldDrop();
  }
  Message(Message const&) = delete;
  Message& operator=(Message const&) = delete;

  // The writes of PayloadWrites. Cost: the bytes' stores, no store of the output's
  // offsets.
  using PayloadWrites::operator<<;
  // The next piece of it.text(), as Out's operator<< writes it (held rather than copied
  // where out holds pieces), and advances it past the piece.
  Message& operator<<(String8::IteratorConst& it) {
    // By value and back, so that the message's address never escapes (its fields stay
    // in registers).
    Out::PieceEnd const e = out_->pieceAt(p_, static_cast<std::size_t>(room_ - p_), it);
    p_ = e.p;
    held_ += e.held;
    room_ -= e.held;  // held bytes count against the bound as stored ones
    return *this;
  }
  // Bytes written so far, the header and the held bytes included.
  std::size_t size() const { return static_cast<std::size_t>(p_ - start_) + held_; }

  // Requires: open (close() not called yet).
  // Effects: writes token 3 and the length word; the message is closed and waiting, and
  // counts in messagesWritten().
  // Throws: nothing. Cost: three stores of the output's fields (end, closed, count).
  void close() {
    ORB_ASSERT(out_ != nullptr);
    Out& o = *out_;
    std::size_t const stored = seal(held_);
    if (held_ != 0) [[unlikely]]
      o.heldOpen_ = 0;
    o.end_ += stored;
    o.closed_ = o.end_;
    ++o.messages_;
    out_ = nullptr;
  }

 private:
  Out* out_;
  std::size_t held_ = 0;  // bytes of held pieces written
};

// A run of messages written back to back through one cursor, published to the output
// once, when the run ends (or on publish()):
//
//   Out::Run run(out);
//   for (auto const& v : texts) {
//     run.messageBegin(MsgHeader(id, attr, 1, 0, 0, 0), 4 + v.size());
//     run << v;
//     run.messageEnd();
//   }
//
// writes exactly what one Out::Message per text writes (the payload bound and the writes
// are Out::Message's). A message ended in a run stores only its own bytes; the output's
// end, closed end and count are stored when the run publishes, so a writer whose run is
// a local keeps the cursor and the room in registers across all its messages. A run's
// messages carry no string pieces: a piece goes through Out::Message, outside any run.
class Out::Run : public Out::PayloadWrites<Out::Run> {
 public:
  // Requires: while the run lives, nothing else writes to out (no Out::Message, no
  // nextHeaderIs, no <<, no other run) and no transport takes from it (flush, sent,
  // storageSwap): the run's messages sit past out's end until published.
  // Effects: closes a message the << operators left open (as nextHeaderIs does). The
  // room is the output's bound and storage as they are now: a capacity changed while the
  // run lives binds the next run (or the next message that finds no room: that one
  // publishes and makes room as Out::Message does).
  explicit Run(Out& out) : out_(&out) {
    if (out.end_ != out.closed_) [[unlikely]]
      out.messageClose();
    roomIs(roomOf(out));
  }
  // Effects: publishes (see publish()), during unwinding too: a message begun and not
  // ended is dropped, the ones ended before it are whole.
  ~Run() { publish(); }
  Run(Run const&) = delete;
  Run& operator=(Run const&) = delete;

  // Requires: no message begun and not ended.
  // Effects: makes room for a frame of kFrameHeaderSize + 2 + payloadBound bytes and
  // writes h and token 1 after the run's ended messages.
  // Throws: as Out::Message, with the messages ended before published.
  // Cost: one room test, two stores.
  void messageBegin(MsgHeader const& h, std::size_t payloadBound) {
    if (!hasRoomFor(payloadBound)) [[unlikely]]
      makeRoom(payloadBound);
    open(end_, h, payloadBound);
  }
  // The writes of PayloadWrites, into the message begun.
  using PayloadWrites::operator<<;
  // Requires: a message begun. Effects: writes token 3 and the length word; the message
  // is ended (published with the run). Cost: no store of the output's fields.
  void messageEnd() {
    seal(0);
    end_ = p_;
    room_ = p_;  // a write outside a message is an assertion
    ++count_;
  }

  // Effects: the messages ended so far are waiting and counted in messagesWritten(), as
  // each Out::Message's close() leaves them; the run goes on after them.
  void publish() {
    std::size_t const end = static_cast<std::size_t>(end_ - space_.base);
    out_->end_ = end;
    out_->closed_ = end;
    out_->messages_ += count_;
    count_ = 0;
  }
  // What out.waiting() and out.freeSpace() would say were the run published now. A
  // writer that compares waiting() with a bound of its own keeps one value fewer live
  // across its messages.
  std::size_t waiting() const {
    return static_cast<std::size_t>(end_ - space_.base) - space_.waitBase;
  }
  std::size_t freeSpace() const {
    std::size_t const w = waiting();
    return w >= space_.capacity ? 0 : space_.capacity - w;
  }
  // Whether a message of this payload bound begins without leaving the run's room: then
  // messageBegin makes no call.
  bool hasRoomFor(std::size_t payloadBound) const {
    // As addresses: a capacity lowered before the run may leave the bound below the end.
    return payloadBound <= kMaxFrameSize - kFrameHeaderSize - 2 &&
           reinterpret_cast<std::uintptr_t>(end_) + kFrameHeaderSize + 2 + payloadBound <=
               space_.bound;
  }

 private:
  // The output's state a run writes within, by value: the slow path returns it, so that
  // the run's address never escapes and its fields stay in registers.
  struct Space {
    Byte* base;
    std::size_t end;
    std::uintptr_t bound;  // the output's bound_ as an address
    std::size_t waitBase;
    std::size_t capacity;
  };
  static Space roomOf(Out const& o) {
    Byte* const base = const_cast<Byte*>(o.buf_.data());
    return {base, o.end_, reinterpret_cast<std::uintptr_t>(base) + o.bound_, o.waitBase_,
            o.capacity_};
  }
  // Makes room as Out::Message does (growing the storage, or refusing with its words).
  [[gnu::cold]] [[gnu::noinline]] static Space roomMade(Out& o, std::size_t payloadBound) {
    o.messageRoom(payloadBound);
    return roomOf(o);
  }
  void roomIs(Space const& r) {
    space_ = r;
    end_ = p_ = room_ = start_ = r.base + r.end;
  }
  // The room test's slow path: the messages before are published first. Inline even
  // where the compiler finds it cold: a call taking the run's address would keep the
  // run in memory on the fast path too.
  [[gnu::always_inline]] void makeRoom(std::size_t payloadBound) {
    publish();
    roomIs(roomMade(*out_, payloadBound));
  }

  Out* out_;
  Byte* end_;  // the end of the run's ended messages
  Space space_;
  std::uint64_t count_ = 0;  // messages ended and not yet published
};

// Writes through a counted output, as the adapters hold it.
#define ORB_NBO_OUT_PTR(T)                                      \
  inline Ptr<Out> const& operator<<(Ptr<Out> const& out, T v) { \
    *out << v;                                                  \
    return out;                                                 \
  }
ORB_NBO_OUT_PTR(bool)
ORB_NBO_OUT_PTR(unsigned char)
ORB_NBO_OUT_PTR(int)
ORB_NBO_OUT_PTR(unsigned int)
ORB_NBO_OUT_PTR(double)
ORB_NBO_OUT_PTR(String8 const&)
ORB_NBO_OUT_PTR(EntityId)
ORB_NBO_OUT_PTR(TypeId const&)
ORB_NBO_OUT_PTR(Connection::Out::TransactToken)
ORB_NBO_OUT_PTR(String8::IteratorConst&)
#undef ORB_NBO_OUT_PTR
inline Ptr<Out> const& operator<<(Ptr<Out> const& out, char const* s) {
  *out << s;
  return out;
}

}  // namespace NboAttrLog

// The demultiplexer of an input's connection, or null (a standalone input has none).
NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in);
inline NboAttrLog::Demuxer* demuxFor(Ptr<NboAttrLog::In> const& in) { return demuxFor(in.ptr()); }

}  // namespace Orb
