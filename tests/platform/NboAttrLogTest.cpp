// The attribute-log input: strings read back in order, and reads that ask for more than
// arrived refused without moving. The output: its bound refuses a message whole, the
// bytes of the messages kept are intact, and a message written as one Out::Message, or in
// an Out::Run, is the bytes its << writes would be.
#include "Orb/NboAttrLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "NboAttrLogShapes.h"
#include "Orb/Exception.h"

namespace {

std::string encoded(std::string const& s) {
  std::uint32_t n = static_cast<std::uint32_t>(s.size());
  std::string r = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8), static_cast<char>(n)};
  return r + s;
}

TEST(NboAttrLogInTest, ReadsStringsInTheOrderWritten) {
  std::string const big(70000, 'q');  // a length that needs three bytes
  std::string const bytes =
      encoded("prompt") + encoded("") + encoded(std::string("\0\xff", 2)) + encoded(big);
  Orb::NboAttrLog::In in(bytes);
  EXPECT_EQ(in.size(), bytes.size());
  EXPECT_EQ(in.nextString(), "prompt");
  EXPECT_EQ(in.position(), 10u);
  EXPECT_EQ(in.nextString(), "");
  EXPECT_EQ(in.nextString().view(), std::string_view("\0\xff", 2));
  EXPECT_EQ(in.nextString().view(), big);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_THROW(in.nextString(), Orb::RangeException);
}

// A view reads what nextString reads, points into the message, and refuses lengths
// that lie exactly as nextString does, without moving.
TEST(NboAttrLogInTest, StringViewsReadAndRefuseAsStrings) {
  std::string const big(70000, 'q');
  std::string const bytes = encoded("prompt") + encoded("") + encoded(big);
  Orb::NboAttrLog::In in(bytes);
  std::string_view v = in.nextStringView();
  EXPECT_EQ(v, "prompt");
  EXPECT_EQ(v.data(), in.cursor() - 6);
  EXPECT_EQ(in.nextStringView(), "");
  EXPECT_EQ(in.nextStringView(), big);

  struct Case {
    char const* name;
    std::string bytes;
    char const* error;
  } const cases[] = {
      {"length cut short", std::string("\0\0", 2),
       "attribute log: message ends inside a string length"},
      {"4 GiB",
       std::string("\xff\xff\xff\xff"
                   "abc",
                   7),
       "attribute log: string of 4294967295 bytes but 3 left in the message"},
      {"one byte more than left", encoded("abcd").substr(0, 7),
       "attribute log: string of 4 bytes but 3 left in the message"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const framed = encoded("ok") + c.bytes;
    for (bool view : {true, false}) {
      Orb::NboAttrLog::In hostile(framed);
      EXPECT_EQ(hostile.nextStringView(), "ok");
      try {
        if (view)
          hostile.nextStringView();
        else
          hostile.nextString();
        ADD_FAILURE() << "no error";
      } catch (Orb::RangeException const& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_EQ(hostile.position(), 6u);
    }
  }
  // Under a size anchor the view stops where the anchor does.
  std::string const two = encoded("abc") + encoded("de");
  Orb::NboAttrLog::In anchored(two);
  {
    Orb::ConnectionInSizeAnchor limit(&anchored, 8);
    EXPECT_EQ(anchored.nextStringView(), "abc");
    EXPECT_THROW(anchored.nextStringView(), Orb::RangeException);
  }
  EXPECT_EQ(anchored.nextStringView(), "de");
}

TEST(NboAttrLogInTest, KeepsItsOwnCopyOfTheBytes) {
  std::string bytes = encoded("kept");
  Orb::NboAttrLog::In in(bytes.data(), bytes.size());
  bytes.assign(bytes.size(), '\xff');
  EXPECT_EQ(in.nextString(), "kept");
}

TEST(NboAttrLogInTest, RefusedReadLeavesThePositionForTheNextCheck) {
  // A good string followed by one whose length runs past the end.
  std::string const bytes = encoded("ok") + encoded("truncated").substr(0, 7);
  Orb::NboAttrLog::In in(bytes);
  EXPECT_EQ(in.nextString(), "ok");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      in.nextString();
      ADD_FAILURE() << "no error";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), "attribute log: string of 9 bytes but 3 left in the message");
    }
    EXPECT_EQ(in.position(), 6u);
    EXPECT_EQ(in.remaining(), 7u);
  }
}

// First pieces of 4 MB strings read from a connection's bytes: what has arrived behind a
// piece pays for reserving the whole length at once (an eighth of it does), but for one
// string only; a standalone input, knowing of no arrival, reserves as before.
TEST(NboAttrLogInTest, BytesArrivedBehindAPiecePayForOneWholeReservation) {
  using It = Orb::String8::Iterator;
  std::size_t const total = 4u << 20, n = 1024;
  auto u32 = [](std::size_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::string const piece = u32(total) + u32(0) + u32(n) + std::string(n, 't');
  struct Case {
    char const* name;
    bool connection;      // the input is told what has arrived
    int strings;          // first pieces, back to back
    std::size_t behind;   // bytes arrived behind them
    bool arrivedBetween;  // the connection tells again (a frame cut by a read) between pieces
    int wholeAtOnce;      // strings reserved whole (the first ones)
  };
  Case const cases[] = {
      {"a standalone input", false, 1, 600 << 10, false, 0},
      {"an eighth arrived behind", true, 1, 600 << 10, false, 1},
      {"less than an eighth arrived", true, 1, 400 << 10, false, 0},
      {"two strings on the same bytes", true, 2, 600 << 10, false, 1},
      {"the same bytes told twice", true, 2, 600 << 10, true, 1},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    for (int i = 0; i < c.strings; ++i) bytes += piece;
    bytes += std::string(c.behind, 'f');
    std::uint64_t const arrived = 5000 + bytes.size();  // earlier bytes of the stream came first
    Orb::NboAttrLog::In in;
    std::vector<It> partial(static_cast<std::size_t>(c.strings));
    std::size_t reserved = 0;
    for (int i = 0; i < c.strings; ++i) {
      if (c.connection && (i == 0 || c.arrivedBetween))
        in.arrivedIs(bytes.data() + bytes.size(), arrived);
      in.messageIs(Orb::NboAttrLog::MsgHeader(), bytes.data() + i * piece.size(), piece.size());
      It& p = partial[static_cast<std::size_t>(i)];
      in >> p;
      ASSERT_EQ(p.size(), n);
      if (i < c.wholeAtOnce)
        EXPECT_EQ(p.capacity(), total);
      else
        EXPECT_LE(p.capacity(), It::kReserveFactor * n);
      reserved += p.capacity();
    }
    EXPECT_LE(reserved, It::kReserveFactor * bytes.size());
  }
}

using Orb::NboAttrLog::kMaxFrameSize;
using Orb::NboAttrLog::Out;
using Tok = Orb::Connection::Out;

void writeMessage(Out& out, Orb::String8 const& text) {
  out.nextHeaderIs(Orb::NboAttrLog::MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0));
  out << Tok::kTransactOpen << text << Tok::kTransactClose;
}

// Each case fills an output, then makes one write that must be refused; the open
// message goes whole, the closed ones stay, and the next message is written normally.
TEST(NboAttrLogOutTest, RefusedWriteDiscardsTheOpenMessageOnly) {
  Orb::String8 const big(std::string(600 << 10, 'b'));
  struct Case {
    char const* name;
    std::size_t capacity;
    std::function<void(Out&)> fill;     // closed messages, then an open one
    std::function<void(Out&)> refused;  // the write that must throw
    char const* error;
  };
  Case const cases[] = {
      {"write with no open message", Out::kDefaultCapacity, [](Out&) {}, [](Out& o) { o << 7u; },
       "attribute log: write outside a message"},
      {"one message over the frame limit", Out::kDefaultCapacity,
       [&](Out& o) {
         writeMessage(o, "kept");
         o.nextHeaderIs({});
         o << Tok::kTransactOpen << big;
       },
       [&](Out& o) { o << big; }, "attribute log: message too long (more than 1048576 bytes)"},
      // Two 614432-byte messages and a header fit capacity plus one frame; 4 more do not.
      {"buffer bound reached", 2 * 614432 + 26 + 4 - 1 - kMaxFrameSize,
       [&](Out& o) {
         writeMessage(o, big);
         writeMessage(o, big);
         o.nextHeaderIs({});
       },
       [](Out& o) { o << 7u; }, "attribute log: output full (1228864 bytes waiting)"},
      // The bound moves under an open message: the next write sees the new one.
      {"capacity lowered while a message is open", 4u << 20,
       [&](Out& o) {
         writeMessage(o, big);
         writeMessage(o, big);
         o.nextHeaderIs({});
         o << Tok::kTransactOpen;
         o.capacityIs(0);
       },
       [](Out& o) { o << 7u; }, "attribute log: output full (1228864 bytes waiting)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Out out(c.capacity);
    c.fill(out);
    std::size_t const closed = out.sendSize();
    std::uint64_t const messages = out.messagesWritten();
    try {
      c.refused(out);
      ADD_FAILURE() << "no error";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_FALSE(out.hasOpenMessage());
    EXPECT_EQ(out.waiting(), closed);
    EXPECT_EQ(out.messagesWritten(), messages);
    out.capacityIs(4u << 20);
    writeMessage(out, "next");
    EXPECT_EQ(out.sendSize(), closed + 26 + 2 + 4 + 4);
    EXPECT_EQ(std::string(out.sendData() + closed + 27, 8), encoded("next"));
  }
}

// Messages written while the transport takes the buffer in odd slices, with the space
// in front given back on the way: the bytes taken, put together, are exactly the
// messages written, each framed with its own length.
TEST(NboAttrLogOutTest, BytesSurvivePartialSendsAndReclaiming) {
  Out out(1 << 16);
  std::string taken, expected;
  for (int i = 0; i < 5000; ++i) {
    std::string text(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    writeMessage(out, Orb::String8(text));
    std::string frame(4, '\0');
    Orb::NboAttrLog::detail::put32(frame.data(), static_cast<std::uint32_t>(32 + text.size()));
    frame += std::string("\0\0\0\3\0\0\0\0\0\0\1\2\1\0\0\0\0\0\0\0\0\0\1", 23);
    expected += frame + encoded(text) + '\3';
    std::size_t n = std::min<std::size_t>(out.sendSize(), static_cast<std::size_t>(i % 7) * 50);
    taken.append(out.sendData(), n);
    out.sent(n);
  }
  taken.append(out.sendData(), out.sendSize());
  out.sent(out.sendSize());
  EXPECT_EQ(out.waiting(), 0u);
  EXPECT_EQ(taken, expected);
}

// Takes up to n closed bytes off out through its segments, as a gathering transport does
// (a few runs at a time, so that a call ends within the runs waiting).
std::string takeSegments(Out& out, std::size_t n) {
  std::string r;
  while (r.size() < n && out.sendSize() > 0) {
    Out::Segment v[3];
    std::size_t const k = out.sendSegments(v, std::size(v));
    std::size_t taken = 0;
    for (std::size_t i = 0; i < k && r.size() < n; ++i) {
      std::size_t const m = std::min(v[i].n, n - r.size());
      r.append(v[i].p, m);
      taken += m;
    }
    out.sent(taken);
  }
  return r;
}

std::string takeData(Out& out, std::size_t n) {
  n = std::min(n, out.sendSize());
  std::string r(out.sendData(), n);
  out.sent(n);
  return r;
}

// Pieces an output holds instead of copying (pieces below, at and above the least held
// size, sent in slices that cut them anywhere, some through sendData) count as waiting
// bytes exactly as copied ones do, and reach the transport as the same stream, although
// each text is gone before its bytes are sent.
TEST(NboAttrLogOutTest, HeldPiecesCountAndArriveAsCopiedOnes) {
  Out copying(1 << 18), holding(1 << 18);
  holding.holdsPiecesIs(true);
  for (Out* o : {&copying, &holding}) o->pieceLimitIs(Out::kHoldMin + 1000);
  std::string expected, got;
  for (int i = 0; i < 400; ++i) {
    {
      std::string s(static_cast<std::size_t>((i % 5) * 2100 + i), '\0');
      for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>('a' + (i + j) % 26);
      Orb::String8 const text(s);
      for (Out* o : {&copying, &holding}) {
        Orb::String8::IteratorConst it(text, 0);
        do {
          o->nextHeaderIs(Orb::NboAttrLog::MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0));
          *o << Tok::kTransactOpen << it << static_cast<unsigned int>(i) << Tok::kTransactClose;
        } while (it.position() < text.size());
      }
    }
    ASSERT_EQ(holding.waiting(), copying.waiting());
    ASSERT_EQ(holding.sendSize(), copying.sendSize());
    ASSERT_EQ(holding.freeSpace(), copying.freeSpace());
    ASSERT_EQ(holding.hasSufficientBuffer(), copying.hasSufficientBuffer());
    // Slower than the writer at first, then faster: bytes pile up, then the space in
    // front is given back under pieces still held.
    std::size_t const n = static_cast<std::size_t>(i % 7) * (i < 200 ? 700 : 3001);
    expected += takeData(copying, n);
    got += i % 9 == 0 ? takeData(holding, n) : takeSegments(holding, n);
  }
  expected += takeData(copying, copying.sendSize());
  got += takeSegments(holding, holding.sendSize());
  EXPECT_EQ(holding.waiting(), 0u);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// A held piece is refused by the same write, with the same words, as a copied one, and
// leaves the same bytes waiting.
TEST(NboAttrLogOutTest, HeldPieceIsRefusedWhereACopyWouldBe) {
  Orb::String8 const big(std::string(600 << 10, 'h'));
  struct Case {
    char const* name;
    std::size_t capacity;
    char const* error;
  } const cases[] = {
      // Two 600 KiB pieces in one message pass the frame limit.
      {"frame limit", 4u << 20, "attribute log: message too long (more than 1048576 bytes)"},
      // A message of one piece waits; the next finds capacity and a frame used up.
      {"buffer bound", 100u << 10, "attribute log: output full (614440 bytes waiting)"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes[2];
    for (bool hold : {false, true}) {
      Out out(c.capacity);
      out.holdsPiecesIs(hold);
      out.pieceLimitIs(big.size());
      Orb::String8::IteratorConst it(big, 0);
      out.nextHeaderIs({});
      out << Tok::kTransactOpen << it;
      if (c.capacity < kMaxFrameSize) {
        out << Tok::kTransactClose;
        out.nextHeaderIs({});
        out << Tok::kTransactOpen;
      }
      std::size_t const closed = out.sendSize();
      try {
        Orb::String8::IteratorConst again(big, 0);
        out << again;
        ADD_FAILURE() << "no error";
      } catch (Orb::RangeException const& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_FALSE(out.hasOpenMessage());
      EXPECT_EQ(out.waiting(), closed);
      writeMessage(out, "next");
      bytes[hold] = takeSegments(out, out.sendSize());
      EXPECT_EQ(out.waiting(), 0u);
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
  }
}

// Every shape, written by the << operators to one output and as an Out::Message to
// another, copying pieces and holding them: the same bytes, counts and free space.
TEST(NboAttrLogOutMessageTest, WritesTheBytesOfTheOperators) {
  using namespace NboAttrLogShapes;
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held pieces" : "copied pieces");
    Out byOps(1 << 18), asMessage(1 << 18);
    for (Out* o : {&byOps, &asMessage}) o->holdsPiecesIs(hold);
    for (Shape const& s : shapes()) {
      SCOPED_TRACE(s.name);
      writeByOperators(byOps, s);
      writeAsMessage(asMessage, s);
      EXPECT_FALSE(asMessage.hasOpenMessage());
      EXPECT_EQ(asMessage.messagesWritten(), byOps.messagesWritten());
      EXPECT_EQ(asMessage.waiting(), byOps.waiting());
      EXPECT_EQ(asMessage.freeSpace(), byOps.freeSpace());
      EXPECT_EQ(asMessage.isScattered(), byOps.isScattered());
      EXPECT_TRUE(takeSegments(asMessage, asMessage.sendSize()) ==
                  takeSegments(byOps, byOps.sendSize()));
    }
    // A message the operators left open is closed first, as nextHeaderIs closes it.
    for (Out* o : {&byOps, &asMessage}) {
      o->nextHeaderIs({});
      *o << Tok::kTransactOpen << 5u;
    }
    writeByOperators(byOps, shapes()[1]);
    writeAsMessage(asMessage, shapes()[1]);
    EXPECT_EQ(asMessage.messagesWritten(), byOps.messagesWritten());
    EXPECT_TRUE(takeData(asMessage, asMessage.sendSize()) == takeData(byOps, byOps.sendSize()));
  }
}

// The room test of a message against the operators' checks: a message that fills the
// bound or the frame limit exactly is taken; one byte more is refused with the words the
// operators use, leaves the output as they leave it, and the next message goes out.
TEST(NboAttrLogOutMessageTest, RoomIsTestedOnceAndARefusalWritesNothing) {
  using namespace NboAttrLogShapes;
  Orb::String8 const filler(std::string(600 << 10, 'f'));  // a 614432-byte message
  std::size_t const fillerFrame = 614432;
  std::size_t const frameOverhead = 26 + 2 + 4;  // header, tokens, string length
  struct Case {
    char const* name;
    std::size_t capacity;
    std::size_t text;   // bytes of the one string in the message
    std::size_t slack;  // payload bound beyond them
    char const* operatorsError;
    char const* messageError;
  };
  std::size_t const exact = fillerFrame + frameOverhead + 500000 - kMaxFrameSize;
  char const* const full = "attribute log: output full (614432 bytes waiting)";
  char const* const tooLong = "attribute log: message too long (more than 1048576 bytes)";
  Case const cases[] = {
      {"fills the bound exactly", exact, 500000, 0, nullptr, nullptr},
      {"one byte over the bound", exact - 1, 500000, 0, full, full},
      {"a bound above the bytes written passes the room", exact, 500000, 1, nullptr, full},
      {"a frame of the largest size", 4u << 20, kMaxFrameSize - frameOverhead, 0, nullptr, nullptr},
      {"one byte over the frame limit", 4u << 20, kMaxFrameSize - frameOverhead + 1, 0, tooLong,
       tooLong},
      // One write passes both: the frame limit is named.
      {"over the frame limit and the bound", 0, kMaxFrameSize, 0, tooLong, tooLong},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Shape const s{"one string",
                  MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0),
                  {Orb::String8(text(c.text))},
                  c.slack};
    std::string bytes[2];
    for (bool message : {false, true}) {
      SCOPED_TRACE(message ? "message" : "operators");
      Out out(c.capacity);
      writeMessage(out, filler);
      std::size_t const closed = out.sendSize();
      char const* const error = message ? c.messageError : c.operatorsError;
      try {
        message ? writeAsMessage(out, s) : writeByOperators(out, s);
        EXPECT_EQ(error, nullptr) << "taken";
        EXPECT_EQ(out.sendSize(), closed + frameOverhead + c.text);
      } catch (Orb::RangeException const& e) {
        ASSERT_NE(error, nullptr) << e.what();
        EXPECT_STREQ(e.what(), error);
        EXPECT_FALSE(out.hasOpenMessage());
        EXPECT_EQ(out.waiting(), closed);
        EXPECT_EQ(out.messagesWritten(), 1u);
      }
      out.capacityIs(4u << 20);
      writeAsMessage(out, shapes()[1]);
      bytes[message] = takeData(out, out.sendSize());
    }
    if (c.operatorsError == c.messageError) {
      EXPECT_TRUE(bytes[0] == bytes[1]);
    }
  }
}

// hasRoomFor promises a message that opens with nothing out of line: when it says yes, a
// message of that bound opens in the storage as it is; when it says no, the message
// still opens (closing, growing) or is refused as without the test.
TEST(NboAttrLogOutMessageTest, HasRoomForIsTheMessagesOwnRoomTest) {
  using namespace NboAttrLogShapes;
  std::size_t const largest = kMaxFrameSize - 28;  // the largest payload bound
  auto grown = [](Out& out, std::size_t frame) {   // storage for a frame, nothing waiting
    writeMessage(out, Orb::String8(std::string(frame - 32, 's')));
    out.sent(out.sendSize());
  };
  struct Case {
    char const* name;
    std::size_t capacity;
    std::size_t storageFor;   // a frame the storage was grown to hold first (0: none)
    bool leftOpen;            // the operators left a message open
    std::size_t waitingText;  // a string of this many bytes waits unsent (0: none)
    std::size_t bound;
    bool room;
    char const* error;  // the message's refusal, if any
  };
  char const* const full = "attribute log: output full (1000032 bytes waiting)";
  char const* const tooLong = "attribute log: message too long (more than 1048576 bytes)";
  Case const cases[] = {
      {"a fresh output has no storage yet", Out::kDefaultCapacity, 0, false, 0, 4, false, nullptr},
      {"room in grown storage", Out::kDefaultCapacity, 4096, false, 0, 4000, true, nullptr},
      {"storage short of the frame", Out::kDefaultCapacity, 4096, false, 0, 100000, false, nullptr},
      {"a message left open by the operators", Out::kDefaultCapacity, 4096, true, 0, 4, false,
       nullptr},
      {"the largest frame", 4u << 20, kMaxFrameSize, false, 0, largest, true, nullptr},
      {"one byte past the frame limit", 4u << 20, kMaxFrameSize, false, 0, largest + 1, false,
       tooLong},
      {"past the bound", 0, kMaxFrameSize, false, 1000000, 48600, false, full},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Out out(4u << 20);
    if (c.storageFor) grown(out, c.storageFor);
    out.capacityIs(c.capacity);
    if (c.waitingText) writeMessage(out, Orb::String8(std::string(c.waitingText, 'w')));
    if (c.leftOpen) {
      out.nextHeaderIs(MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0));
      out << Orb::String8("open");
    }
    EXPECT_EQ(out.hasRoomFor(c.bound), c.room);
    std::uint64_t const before = out.messagesWritten();
    char const* const storage = out.sendData();
    try {
      Out::Message m(out, MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0), c.bound);
      m.close();
      EXPECT_EQ(c.error, nullptr) << "taken";
      EXPECT_EQ(out.messagesWritten(), before + (c.leftOpen ? 2 : 1));
      // Growing moves the storage: it did not move when there was room, and had to
      // when the storage was short.
      if (c.room) {
        EXPECT_EQ(out.sendData(), storage);
      } else if (!c.leftOpen) {
        EXPECT_NE(out.sendData(), storage);
      }
    } catch (Orb::RangeException const& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

// A message not closed (left by an exception, say) reaches nobody, held pieces included;
// the output writes on as if it had never been opened.
TEST(NboAttrLogOutMessageTest, MessageNotClosedIsDropped) {
  using namespace NboAttrLogShapes;
  Orb::String8 const big(text(20000));
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held pieces" : "copied pieces");
    Out out, reference;
    for (Out* o : {&out, &reference}) o->holdsPiecesIs(hold);
    writeAsMessage(out, shapes()[1]);
    writeAsMessage(reference, shapes()[1]);
    try {
      Out::Message m(out, MsgHeader(), 12 + big.size() + 4);
      Orb::String8::IteratorConst it(big, 0);
      m << it << 9u;
      EXPECT_EQ(m.size(), 26u + 1 + 12 + big.size() + 4);
      throw std::runtime_error("the writer failed");
    } catch (std::runtime_error const&) {
    }
    EXPECT_EQ(out.waiting(), reference.waiting());
    EXPECT_EQ(out.freeSpace(), reference.freeSpace());
    EXPECT_FALSE(out.isScattered());
    for (Out* o : {&out, &reference}) writeAsMessage(*o, shapes()[6]);
    EXPECT_EQ(out.messagesWritten(), 2u);
    EXPECT_TRUE(takeSegments(out, out.sendSize()) == takeSegments(reference, reference.sendSize()));
  }
}

// A run writes every shape it carries (all but pieces) as one Out::Message each writes
// it, after messages with held pieces too; the output sees none of them until the run
// publishes, then the same bytes, count and free space. A message the operators left
// open is closed first.
TEST(NboAttrLogOutRunTest, WritesTheBytesOfOneMessageEach) {
  using namespace NboAttrLogShapes;
  for (bool hold : {false, true}) {
    SCOPED_TRACE(hold ? "held pieces" : "copied pieces");
    Out inRun(1 << 18), asMessages(1 << 18);
    for (Out* o : {&inRun, &asMessages}) {
      o->holdsPiecesIs(hold);
      writeAsMessage(*o, shapes()[6]);  // pieces, held or copied, wait before the run
      o->nextHeaderIs({});
      *o << Tok::kTransactOpen << 5u;
    }
    {
      Out::Run run(inRun);
      EXPECT_FALSE(inRun.hasOpenMessage());
      std::uint64_t const count = inRun.messagesWritten();
      std::size_t const waiting = inRun.waiting();
      for (Shape const& s : shapes()) {
        if (hasPiece(s)) continue;
        SCOPED_TRACE(s.name);
        writeInRun(run, inRun, s);
        writeAsMessage(asMessages, s);
        EXPECT_EQ(run.waiting(), asMessages.waiting());
        EXPECT_EQ(run.freeSpace(), asMessages.freeSpace());
        EXPECT_EQ(inRun.messagesWritten(), count);
        EXPECT_EQ(inRun.waiting(), waiting);
      }
      run.publish();
      EXPECT_EQ(inRun.messagesWritten(), asMessages.messagesWritten());
      EXPECT_EQ(inRun.waiting(), asMessages.waiting());
      // The run goes on after publishing.
      writeInRun(run, inRun, shapes()[1]);
      writeAsMessage(asMessages, shapes()[1]);
    }
    EXPECT_EQ(inRun.messagesWritten(), asMessages.messagesWritten());
    EXPECT_EQ(inRun.waiting(), asMessages.waiting());
    EXPECT_EQ(inRun.freeSpace(), asMessages.freeSpace());
    EXPECT_EQ(inRun.isScattered(), asMessages.isScattered());
    EXPECT_TRUE(takeSegments(inRun, inRun.sendSize()) ==
                takeSegments(asMessages, asMessages.sendSize()));
  }
}

// A run's room test is Out::Message's: the storage grows under a run and the messages
// before stay intact; a message the bound or the frame limit refuses is refused with the
// same words, nothing of it written and the messages before it published, and the run
// writes on.
TEST(NboAttrLogOutRunTest, MakesRoomAndRefusesAsAMessage) {
  using namespace NboAttrLogShapes;
  struct Case {
    char const* name;
    std::size_t capacity;
    std::vector<std::size_t> texts;  // one message of a string of each size, in order
    std::vector<char const*> errors;
  };
  char const* const full = "attribute log: output full (1000320 bytes waiting)";
  char const* const tooLong = "attribute log: message too long (more than 1048576 bytes)";
  std::size_t const largest = kMaxFrameSize - 32;  // the longest string in one frame
  Case const cases[] = {
      {"storage grows under the run", 4u << 20, std::vector<std::size_t>(3000, 200), {}},
      {"the bound refuses the eleventh",
       10000,
       {100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 100000, 10},
       {full}},
      {"the frame limit refuses", 4u << 20, {10, largest + 1, largest, 10}, {tooLong}},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Orb::String8> texts;
    for (std::size_t n : c.texts) texts.emplace_back(text(n));
    Out inRun(c.capacity), asMessages(c.capacity);
    std::vector<std::string> errors[2];
    {
      Out::Run run(inRun);
      for (Orb::String8 const& t : texts) {
        try {
          run.messageBegin(MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0), 4 + t.size());
          run << t;
          run.messageEnd();
        } catch (Orb::RangeException const& e) {
          errors[0].push_back(e.what());
          EXPECT_EQ(inRun.waiting(), run.waiting());  // what came before is published
          EXPECT_EQ(inRun.messagesWritten(), asMessages.messagesWritten());
        }
        try {
          Out::Message m(asMessages, MsgHeader(Orb::EntityId(3, 0), 258, 1, 0, 0, 0), 4 + t.size());
          m << t;
          m.close();
        } catch (Orb::RangeException const& e) {
          errors[1].push_back(e.what());
        }
      }
    }
    EXPECT_EQ(errors[0], std::vector<std::string>(c.errors.begin(), c.errors.end()));
    EXPECT_EQ(errors[1], errors[0]);
    EXPECT_EQ(inRun.messagesWritten(), texts.size() - c.errors.size());
    EXPECT_EQ(inRun.messagesWritten(), asMessages.messagesWritten());
    EXPECT_EQ(inRun.waiting(), asMessages.waiting());
    EXPECT_TRUE(takeData(inRun, inRun.sendSize()) == takeData(asMessages, asMessages.sendSize()));
  }
}

// A message begun in a run and not ended (left by an exception, say) reaches nobody; the
// run's messages before it do, and the output writes on.
TEST(NboAttrLogOutRunTest, MessageNotEndedIsDropped) {
  using namespace NboAttrLogShapes;
  Out out, reference;
  try {
    Out::Run run(out);
    writeInRun(run, out, shapes()[1]);
    run.messageBegin(MsgHeader(), 8);
    run << 9u;
    throw std::runtime_error("the writer failed");
  } catch (std::runtime_error const&) {
  }
  writeAsMessage(reference, shapes()[1]);
  EXPECT_EQ(out.messagesWritten(), 1u);
  EXPECT_EQ(out.waiting(), reference.waiting());
  for (Out* o : {&out, &reference}) writeAsMessage(*o, shapes()[6]);
  EXPECT_TRUE(takeData(out, out.sendSize()) == takeData(reference, reference.sendSize()));
}

// Writing past the payload bound is a programming error, caught before the byte lands.
TEST(NboAttrLogOutMessageDeathTest, WritePastTheBoundIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Out out;
        Out::Message m(out, Orb::NboAttrLog::MsgHeader(), 4);
        m << 1u << 2u;
      },
      "n <= static_cast<std::size_t>\\(room_ - p_\\)");
  // In a run, past the bound and outside a message.
  EXPECT_DEATH(
      {
        Out out;
        Out::Run run(out);
        run.messageBegin(Orb::NboAttrLog::MsgHeader(), 4);
        run << 1u << 2u;
      },
      "n <= static_cast<std::size_t>\\(room_ - p_\\)");
  EXPECT_DEATH(
      {
        Out out;
        Out::Run run(out);
        run.messageBegin(Orb::NboAttrLog::MsgHeader(), 4);
        run << 1u;
        run.messageEnd();
        run << 2u;
      },
      "n <= static_cast<std::size_t>\\(room_ - p_\\)");
}

}  // namespace
