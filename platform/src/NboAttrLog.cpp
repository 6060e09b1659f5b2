/*
 * Turns attribute values into big-endian framed messages and back. On the way out, Out appends to
 * one buffer in which sent_ <= closed_ <= end_: bytes up to closed_ are whole messages ready to
 * send, and those behind it belong to the open message. Large string pieces may stay outside the
 * buffer, listed in pieces_ with the offset at which they belong, and sendSegments() and sent()
 * walk both in stream order. Each change to the storage or the held bytes is followed by
 * boundIs(). On the way in, the readers check a value against what remains of the message and
 * throw a range exception on a mismatch.
 */
#include "Orb/NboAttrLog.h"

#include <bit>
#include <cstdint>

#include "Orb/Exception.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/Strep.h"

namespace Orb {

// Copies the bytes first and reads from the copy, so the caller's buffer may go away once this
// returns.
ByteConnection::In::In(void const* data, std::size_t size)
    : own_(static_cast<char const*>(data), size) {
  viewIs(own_.data(), own_.size());
}

ByteConnection::In::~In() = default;

void ByteConnection::In::shortRead(std::size_t n, char const* what) const {
  throwRangeException(format("attribute log: message ends inside %s (%zu bytes needed, %zu left)",
                             what, n, remaining()));
}

bool ByteConnection::In::nextbool() {
  // Only peeks: with nothing left the test is skipped and nextU8() deals with the empty rest.
  if (remaining() >= 1 && static_cast<std::uint8_t>(data_[pos_]) > 1)
    throwRangeException(format("attribute log: bool byte %u is neither 0 nor 1",
                               unsigned{static_cast<std::uint8_t>(data_[pos_])}));
  return nextU8() != 0;
}

Seconds ByteConnection::In::nextSeconds() {
  char const* p = take(8, "a double");
  // High word first, as Out::operator<<(double) stores it.
  std::uint64_t hi = NboAttrLog::detail::get32(p), lo = NboAttrLog::detail::get32(p + 4);
  return std::bit_cast<double>(hi << 32 | lo);
}

void ByteConnection::In::stringLengthShort() const {
  throwRangeException("attribute log: message ends inside a string length");
}

// Called with the four length bytes still unread, hence the 4 taken off; fewer than 4 bytes left
// would make the subtraction wrap.
void ByteConnection::In::stringTooLong(std::uint32_t n) const {
  throwRangeException(
      format("attribute log: string of %u bytes but %zu left in the message", n, remaining() - 4));
}

EntityId ByteConnection::In::nextEntityId() {
  char const* p = take(8, "an entity id");
  return EntityId(NboAttrLog::detail::get32(p), NboAttrLog::detail::get32(p + 4));
}

void ByteConnection::In::nextToken(Connection::Out::TransactToken tok) {
  if (remaining() >= 1 && static_cast<std::uint8_t>(data_[pos_]) != tok)
    throwRangeException(format("attribute log: token %u expected, byte %u found", unsigned{tok},
                               unsigned{static_cast<std::uint8_t>(data_[pos_])}));
  take(1, "a token");
}

// Both bytes are compared before the position moves, so a mismatch consumes nothing. It reads what
// Out::currentPayloadSectionIs() writes.
void ByteConnection::In::nextSection(NboAttrLog::PayloadSection s) {
  if (remaining() < 2 || static_cast<std::uint8_t>(data_[pos_]) != NboAttrLog::kSectionMark ||
      static_cast<std::uint8_t>(data_[pos_ + 1]) != s)
    throwRangeException(format("attribute log: section %u expected", unsigned{s}));
  pos_ += 2;
}

// Narrows the reader to the next size bytes and keeps the old limit in saved_. With 50 bytes left
// and size 10, the limit becomes position + 10; a size of 50 or more leaves it alone, so an anchor
// can't widen the view.
ConnectionInSizeAnchor::ConnectionInSizeAnchor(ByteConnection::In* in, std::size_t size)
    : in_(in), saved_(in->limit_) {
  if (size < in->remaining()) in->limit_ = in->position() + size;
}

namespace NboAttrLog {

In::~In() = default;

Demuxer* In::demuxer() const { return endpoint_ ? endpoint_->demuxer() : nullptr; }

// Reads one piece of a string that may span several messages: total length, offset, piece length,
// then the bytes. The header is read through cursor() and taken only at the end, so a refused
// piece leaves the position where it was.
In& In::operator>>(String8::Iterator& partial) {
  if (remaining() < 12) shortRead(12, "a string piece header");
  char const* p = cursor();
  std::uint32_t total = detail::get32(p), offset = detail::get32(p + 4), n = detail::get32(p + 8);
  if (total > kMaxStringSize)
    throwRangeException(format("attribute log: string piece announces %u bytes, more than %zu",
                               total, kMaxStringSize));
  // Can't wrap: the first test made sure that 12 bytes are there.
  if (n > remaining() - 12)
    throwRangeException(
        format("attribute log: string piece of %u bytes but %zu left in the message", n,
               remaining() - 12));
  // The bytes behind the piece pay for one reservation only, so a peer cannot start many
  // long strings on the same bytes.
  std::size_t paid = 0;
  if (arrivedEnd_ && n > partial.capacity() - partial.size()) {
    auto const end = reinterpret_cast<std::uintptr_t>(p + 12 + n);
    auto const held = reinterpret_cast<std::uintptr_t>(arrivedEnd_);
    // Compared as integers, because the message may lie in other storage than the arrived bytes;
    // then nothing is paid.
    if (end <= held && held - end <= arrivedAt_) {
      // The piece's end as a stream position, or credited_ if that is further on. With arrivedAt_
      // 1000, 300 bytes behind the piece and credited_ 0, from is 700 and paid 300; credited_ then
      // becomes 1000, and a second piece in the same arrival is paid 0.
      std::uint64_t const from = std::max<std::uint64_t>(arrivedAt_ - (held - end), credited_);
      if (from < arrivedAt_) paid = static_cast<std::size_t>(arrivedAt_ - from);
      credited_ = std::max(credited_, arrivedAt_);
    }
  }
  if (!partial.pieceIs(total, offset, p + 12, n, paid))
    throwRangeException(
        format("attribute log: string piece at %u (+%u) of %u does not continue "
               "the %zu bytes received of %zu",
               offset, n, total, partial.size(), partial.total()));
  take(12 + std::size_t{n}, "a string piece");
  return *this;
}

Out::Out(std::size_t capacity) : capacity_(capacity) { boundIs(); }

Out::~Out() = default;

// The capacity is a soft bound: waiting output may pass it by up to one full frame. Held bytes
// count towards the frame size as if they had been copied.
bool Out::refuses(std::size_t n) const {
  return !hasOpenMessage() || end_ + n - closed_ + heldOpen_ > kMaxFrameSize ||
         waiting() + n > capacity_ + kMaxFrameSize;
}

void Out::growSlow(std::size_t n) {
  if (refuses(n)) refuse(n);
  // The storage only grows (to about capacity plus one frame); bytes past end_ are
  // not part of the output.
  if (end_ + n > buf_.size()) buf_.resize(std::max(2 * buf_.size(), end_ + n));
  boundIs();
  limitIs();
}

void Out::headerRoom() {
  // A header is the first write of a message: only the bound can refuse it.
  if (waiting() + kFrameHeaderSize > capacity_ + kMaxFrameSize)
    throwRangeException(format("attribute log: output full (%zu bytes waiting)", waiting()));
  if (end_ + kFrameHeaderSize > buf_.size())
    buf_.resize(std::max(2 * buf_.size(), end_ + kFrameHeaderSize));
  boundIs();
}

void Out::messageRoom(std::size_t payloadBound) {
  // As refuse() words it: the frame limit first.
  if (payloadBound > kMaxFrameSize - kFrameHeaderSize - 2)
    throwRangeException(
        format("attribute log: message too long (more than %zu bytes)", kMaxFrameSize));
  std::size_t const frame = kFrameHeaderSize + 2 + payloadBound;
  if (waiting() + frame > capacity_ + kMaxFrameSize)
    throwRangeException(format("attribute log: output full (%zu bytes waiting)", waiting()));
  if (end_ + frame > buf_.size()) buf_.resize(std::max(2 * buf_.size(), end_ + frame));
  boundIs();
}

// Writes a piece at p, in room the caller has already reserved. It returns where stored bytes go
// on and how many bytes were held instead of copied, since a held piece moves p by its header
// only.
Out::PieceEnd Out::pieceAt(Byte* p, std::size_t room, String8::IteratorConst& it) {
  std::size_t const total = it.text().size();
  std::size_t const offset = it.position() < total ? it.position() : total;
  // With 100 bytes of text and a pieceLimit_ of 40, successive calls send 40 at offset 0, 40 at 40
  // and 20 at 80. At the end of the text n is 0 and only the header is written.
  std::size_t const n = total - offset < pieceLimit_ ? total - offset : pieceLimit_;
  ORB_ASSERT(12 + n <= room);
  store32(p, static_cast<std::uint32_t>(total));
  store32(p + 4, static_cast<std::uint32_t>(offset));
  store32(p + 8, static_cast<std::uint32_t>(n));
  p += 12;
  PieceEnd e{p, 0};
  if (holdsPieces_ && n >= kHoldMin) {
    // As holdPiece: the bytes stand before the next stored byte.
    pieces_.push_back(
        {static_cast<std::size_t>(p - buf_.data()), it.text().data() + offset, n, it.text()});
    held_ += n;
    heldOpen_ += n;
    e.held = n;
    boundIs();
  } else {
    std::memcpy(p, it.text().data() + offset, n);
    e.p += n;
  }
  it += n;
  return e;
}

// Forgets the open message's pieces, which stand past end_; those of closed messages stay.
void Out::heldDrop() {
  while (pieces_.size() > heldFirst_ && pieces_.back().at > end_) pieces_.pop_back();
  held_ -= heldOpen_;
  heldOpen_ = 0;
  boundIs();
}

Out& Out::put8Slow(std::uint8_t v) {
  growSlow(1);
  return put8(v);
}

Out& Out::put32Slow(std::uint32_t v) {
  growSlow(4);
  return put32(v);
}

Out& Out::putStringSlow(std::string_view v) {
  Byte* p = grow(4 + v.size());
  store32(p, static_cast<std::uint32_t>(v.size()));
  std::memcpy(p + 4, v.data(), v.size());
  return *this;
}

// Throws away the whole open message, not just the failed write, then throws. Messages already
// closed are still sent.
void Out::refuse(std::size_t n) {
  if (!hasOpenMessage()) throwRangeException("attribute log: write outside a message");
  // Measured before the rollback, because it decides below which of the two errors is reported.
  std::size_t openSize = end_ - closed_ + heldOpen_;
  // Must come before the loop, which finds the dropped message's pieces by comparing with end_.
  end_ = closed_;
  limit_ = 0;
  while (pieces_.size() > heldFirst_ && pieces_.back().at > end_) pieces_.pop_back();
  held_ -= heldOpen_;
  heldOpen_ = 0;
  boundIs();
  if (openSize + n > kMaxFrameSize)
    throwRangeException(
        format("attribute log: message too long (more than %zu bytes)", kMaxFrameSize));
  throwRangeException(format("attribute log: output full (%zu bytes waiting)", waiting()));
}

Out& Out::operator<<(double v) {
  std::uint64_t b = std::bit_cast<std::uint64_t>(v);
  Byte* p = grow(8);
  store32(p, static_cast<std::uint32_t>(b >> 32));
  store32(p + 4, static_cast<std::uint32_t>(b));
  return *this;
}

Out& Out::operator<<(String8::IteratorConst& it) {
  std::size_t total = it.text().size();
  std::size_t offset = it.position() < total ? it.position() : total;
  std::size_t n = total - offset < pieceLimit_ ? total - offset : pieceLimit_;
  if (holdsPieces_ && n >= kHoldMin) {
    holdPiece(it.text(), offset, n);
  } else {
    Byte* p = grow(12 + n);
    store32(p, static_cast<std::uint32_t>(total));
    store32(p + 4, static_cast<std::uint32_t>(offset));
    store32(p + 8, static_cast<std::uint32_t>(n));
    std::memcpy(p + 12, it.text().data() + offset, n);
  }
  it += n;
  return *this;
}

void Out::holdPiece(String8 const& text, std::size_t offset, std::size_t n) {
  // Refused exactly where a copy of the piece would be.
  if (std::size_t const need = 12 + n; refuses(need)) refuse(need);
  Byte* p = grow(12);
  store32(p, static_cast<std::uint32_t>(text.size()));
  store32(p + 4, static_cast<std::uint32_t>(offset));
  store32(p + 8, static_cast<std::uint32_t>(n));
  // Only the header is in the buffer, so end_ is where the piece's bytes belong. The entry carries
  // the String8 along with the pointer until sent() has used up the piece.
  pieces_.push_back({end_, text.data() + offset, n, text});
  held_ += n;
  heldOpen_ += n;
  boundIs();
  limitIs();
}

// Lists closed output as at most max runs. With sent_ 0, closed_ 120 and a 5000-byte piece at 40,
// it gives 40 stored bytes, the 5000 held ones, then the other 80. If max cuts the list short, the
// rest follows on a later call, after sent().
std::size_t Out::sendSegments(Segment* v, std::size_t max) const {
  char const* const base = reinterpret_cast<char const*>(buf_.data());
  std::size_t k = 0, pos = sent_;
  for (std::size_t i = heldFirst_; i < pieces_.size() && k < max; ++i) {
    Held const& h = pieces_[i];
    if (h.at > closed_) break;  // the open message's
    if (h.at > pos) {
      v[k++] = {base + pos, h.at - pos};
      pos = h.at;
      if (k == max) return k;
    }
    v[k++] = {h.p, h.n};
  }
  if (k < max && closed_ > pos) v[k++] = {base + pos, closed_ - pos};
  return k;
}

// Copies all unsent output, held pieces included, into one contiguous buffer. In the example at
// sendSegments(), closed_ goes from 120 to 5120.
void Out::flatten() {
  // Offsets past held pieces move by the held bytes in front of them.
  std::size_t const closedHeld = held_ - heldOpen_;
  std::size_t const size = end_ - sent_ + held_;
  Storage fresh(std::max(buf_.size(), size), Byte{});
  Byte* d = fresh.data();
  std::size_t pos = sent_;
  for (std::size_t i = heldFirst_; i < pieces_.size(); ++i) {
    Held const& h = pieces_[i];
    std::memcpy(d, buf_.data() + pos, h.at - pos);
    d += h.at - pos;
    std::memcpy(d, h.p, h.n);
    d += h.n;
    pos = h.at;
  }
  std::memcpy(d, buf_.data() + pos, end_ - pos);
  buf_.swap(fresh);
  // Needs the old sent_, so it is set before sent_ is cleared.
  closed_ = closed_ - sent_ + closedHeld;
  end_ = size;
  sent_ = 0;
  pieces_.clear();
  heldFirst_ = held_ = heldOpen_ = 0;
  boundIs();
  limitIs();
}

void Out::currentPayloadSectionIs(PayloadSection s) {
  Byte* p = grow(2);
  p[0] = static_cast<Byte>(kSectionMark);
  p[1] = static_cast<Byte>(s);
}

// Takes n bytes off the front after a write, which may have ended anywhere, even inside a held
// piece. With a 5000-byte piece at 40, n = 1040 moves sent_ to 40 and leaves 4000 bytes of the
// piece.
void Out::sent(std::size_t n) {
  if (held_ == 0) {
    sent_ += n;
  } else {
    // Stored runs and held pieces in stream order.
    while (n > 0) {
      if (heldFirst_ == pieces_.size()) {
        sent_ += n;
        break;
      }
      std::size_t const next = pieces_[heldFirst_].at;
      if (next > sent_) {
        std::size_t k = std::min(next - sent_, n);
        sent_ += k;
        n -= k;
        continue;
      }
      Held& h = pieces_[heldFirst_];
      std::size_t k = std::min(h.n, n);
      h.p += k;
      h.n -= k;
      held_ -= k;
      n -= k;
      // Lets go of the text at once; the entry itself stays until all pieces are done, and
      // heldFirst_ skips it.
      if (h.n == 0) h.text = String8(), ++heldFirst_;
    }
    if (heldFirst_ == pieces_.size()) pieces_.clear(), heldFirst_ = 0;
  }
  if (sent_ == end_) {
    // Nothing open (sent_ == end_ never holds under a message), and a piece is always
    // followed by stored bytes: nothing is held either.
    end_ = sent_ = closed_ = 0;
  } else if (sent_ > kReclaimAfter && sent_ > end_ / 2) {
    // Space no longer needed in front is given back; what waits (an open message too)
    // moves to the front.
    std::memmove(buf_.data(), buf_.data() + sent_, end_ - sent_);
    end_ -= sent_;
    closed_ -= sent_;
    // The pieces' offsets count from the buffer's start, so they shift with the bytes.
    for (std::size_t i = heldFirst_; i < pieces_.size(); ++i) pieces_[i].at -= sent_;
    sent_ = 0;
  }
  boundIs();
  limitIs();
}

// Hands over the whole buffer in exchange for spare, without a copy. This works only when the
// output is whole closed messages starting at offset 0 with nothing held; otherwise it returns 0
// and swaps nothing. Only the first n bytes of the storage handed over are output.
std::size_t Out::storageSwap(Storage& spare) {
  if (hasOpenMessage() || sent_ != 0 || closed_ == 0 || held_ != 0) return 0;
  std::size_t n = closed_;
  buf_.swap(spare);
  end_ = sent_ = closed_ = 0;
  boundIs();
  limitIs();
  return n;
}

// Endpoint's destructor passes null here, which also clears reverseLog_, so neither pointer
// outlives the endpoint.
void Out::endpointIs(Endpoint* e) {
  endpoint_ = e;
  reverseLog_ = e ? e->in() : nullptr;
}

}  // namespace NboAttrLog

NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in) { return in ? in->demuxer() : nullptr; }

}  // namespace Orb
