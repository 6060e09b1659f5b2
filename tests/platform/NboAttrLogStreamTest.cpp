// The attribute log end to end: bytes written by Out read back by In over real
// transports, an entity copied between connections and processes, flow control on a
// full output, hostile input, and peers that go away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>

#include <array>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "NboAttrLogRecorder.h"
#include "NboAttrLogShapes.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/NboAttrLogDriver.h"
#include "StreamTestEntity.h"
#include "tests/support/ForkChild.h"

namespace {

using Orb::Ptr;
using Orb::NboAttrLog::Endpoint;
using Orb::NboAttrLog::MsgHeader;
using StreamTest::Widget;
using Tok = Orb::Connection::Out;

// Records what each message carried, reading every primitive in order.
struct Recorder : Orb::Entity::OrbNboAttrLogSa {
  using OrbNboAttrLogSa::OrbNboAttrLogSa;
  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions, unsigned int size,
                                 Ptr<Orb::NboAttrLog::In> const&) override {
    Ptr<Orb::NboAttrLog::In> in = nboAttrLogOut()->reverseLog();
    ids.push_back(id);
    sizes.push_back(size);
    if (id == 1) {
      b = in->nextbool();
      u8 = in->nextU8();
      s32 = in->nextS32();
      u32 = in->nextU32();
      d = in->nextSeconds();
      str = in->nextString();
      eid = in->nextEntityId();
      type = in->nextTypeId();
      in->nextSection(3);
      empty = in->atSection();
      in->nextSection(4);
    } else if (id == 2) {
      Orb::ConnectionInSizeAnchor limit(in, size);
      *in >> partial;
      completeAfter.push_back(partial.complete());
    }
  }
  std::vector<Orb::AttributeId> ids;
  std::vector<unsigned> sizes;
  bool b = false, empty = false;
  unsigned u8 = 0, u32 = 0;
  int s32 = 0;
  double d = 0;
  Orb::String8 str;
  Orb::EntityId eid;
  Orb::TypeId type;
  Orb::String8::Iterator partial;
  std::vector<bool> completeAfter;
};

using PairMaker = std::pair<Ptr<Endpoint>, Ptr<Endpoint>> (*)();
struct Transport {
  char const* name;
  PairMaker make;
};
std::pair<Ptr<Endpoint>, Ptr<Endpoint>> socketPair() { return Endpoint::socketPair(); }
std::pair<Ptr<Endpoint>, Ptr<Endpoint>> pipePair() { return Endpoint::pipePair(); }
std::pair<Ptr<Endpoint>, Ptr<Endpoint>> memoryPair() { return Endpoint::memoryPair(1 << 20); }
std::pair<Ptr<Endpoint>, Ptr<Endpoint>> sharedMemoryPair() { return Endpoint::sharedMemoryPair(); }

// Runs both ends until nothing moves.
void settle(Endpoint& a, Endpoint& b) {
  for (int i = 0; i < 10000; ++i) {
    std::size_t moved = a.flush() + b.flush();
    std::size_t got = a.receive() + b.receive();
    a.drainFlowOuts();
    b.drainFlowOuts();
    if (!moved && !got && !a.wantsWrite() && !b.wantsWrite() && a.demuxer()->flowOuts().empty() &&
        b.demuxer()->flowOuts().empty())
      return;
  }
  FAIL() << "the ends never settled";
}

class StreamTransportTest : public ::testing::TestWithParam<Transport> {
 protected:
  void SetUp() override {
    Widget::_fwkType();
    std::tie(a, b) = GetParam().make();
    for (auto* e : {&a, &b})
      (*e)->reporterIs([this](std::string const& s) { reports.push_back(s); });
  }
  Ptr<Endpoint> a, b;
  std::vector<std::string> reports;
};

TEST_P(StreamTransportTest, EveryPrimitiveAndPieceReadsBackInOrder) {
  auto rec = Orb::make<Recorder>(0, 0, b->out(), nullptr);
  Orb::NboAttrLog::Out& out = *a->out();
  out.nextHeaderIs(MsgHeader(rec->entityId(), 1, 1, 0, 0, 0));
  out << Tok::kTransactOpen << true << static_cast<unsigned char>(200) << -7 << 4000000000u << 1.5
      << Orb::String8(std::string("a\0b", 3)) << Orb::EntityId(5, 9)
      << Orb::TypeId("StreamTest::Widget");
  out.currentPayloadSectionIs(3);
  out.currentPayloadSectionIs(4);
  out << Tok::kTransactClose;
  std::string big(200 * 1024, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  Orb::String8::IteratorConst it(Orb::String8(big), 0);
  int pieces = 0;
  do {
    out.nextHeaderIs(MsgHeader(rec->entityId(), 2, 1, 0, 0, 0));
    out << Tok::kTransactOpen << it << Tok::kTransactClose;
    ++pieces;
  } while (it.position() < big.size());
  settle(*a, *b);

  ASSERT_EQ(rec->ids.size(), 1u + pieces) << (reports.empty() ? "" : reports[0]);
  EXPECT_TRUE(rec->b);
  EXPECT_EQ(rec->u8, 200u);
  EXPECT_EQ(rec->s32, -7);
  EXPECT_EQ(rec->u32, 4000000000u);
  EXPECT_EQ(rec->d, 1.5);
  EXPECT_EQ(rec->str.view(), std::string_view("a\0b", 3));
  EXPECT_EQ(rec->eid, Orb::EntityId(5, 9));
  EXPECT_EQ(rec->type.name, "StreamTest::Widget");
  EXPECT_TRUE(rec->empty);
  EXPECT_EQ(pieces, 7);  // 200 KiB in pieces of at most pieceLimit()
  std::vector<bool> expected(pieces, false);
  expected.back() = true;
  EXPECT_EQ(rec->completeAfter, expected);
  EXPECT_EQ(rec->partial.string().view(), big);
  EXPECT_TRUE(reports.empty());
}

// A mounted widget is copied whole; later changes follow; changes made to the copy come
// back as returned updates.
TEST_P(StreamTransportTest, MountedEntityIsCopiedAndFollowed) {
  auto w = Orb::make<Widget>("w");
  w->countIs(3);
  w->labelIs(std::string(100000, 'L'));
  w->tagIs("a", 1);
  w->tagIs("b", 2);
  a->mount(w);
  settle(*a, *b);
  ASSERT_EQ(b->copies().size(), 1u) << (reports.empty() ? "" : reports[0]);
  auto* c = dynamic_cast<Widget*>(b->copy("StreamTest::Widget", "w").ptr());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count(), 3);
  EXPECT_EQ(c->label(), w->label());
  EXPECT_EQ(c->tags(), w->tags());
  EXPECT_EQ(b->demuxer()->reactors()[0]->syncMode(), Orb::syncModeSynchronised);

  w->countIs(4);
  w->tagDel("a");
  w->tagIs("c", 3);
  w->labelIs("short");
  settle(*a, *b);
  EXPECT_EQ(c->count(), 4);
  EXPECT_EQ(c->label(), "short");
  EXPECT_EQ(c->tags(), w->tags());

  c->countIs(9);
  settle(*a, *b);
  EXPECT_EQ(w->count(), 9);
  EXPECT_TRUE(reports.empty()) << reports[0];
}

// Keeps the header each message showed its handler; attribute 13 makes the adapter
// leave its connection from inside its own handler (and count that it did, after).
struct HeaderRecorder : Orb::Entity::OrbNboAttrLogSa {
  using OrbNboAttrLogSa::OrbNboAttrLogSa;
  ~HeaderRecorder() override {
    if (gone) *gone = true;
  }
  void handleAttrDeserialization(Orb::AttributeId id, DeserializationOptions, unsigned int,
                                 Ptr<Orb::NboAttrLog::In> const&) override {
    MsgHeader const& h = nboAttrLogOut()->reverseLog()->header();
    seen.push_back({h.entityId.low, static_cast<std::uint32_t>(h.attrId), h.sizeFlag, h.fixedSize,
                    h.reserved, nboAttrLogOut()->reverseLog()->nextU32()});
    EXPECT_EQ(h.attrId, id);
    if (id == 13) {
      nboAttrLogOut()->endpoint()->demuxer()->reactorDel(entityId());
      ++left;
    }
  }
  std::vector<std::array<std::uint32_t, 6>> seen;
  int left = 0;
  bool* gone = nullptr;
};

// Runs of messages for one entity, for two entities in turn, and for an entity whose
// adapter left or was replaced between two messages of one read: each handler sees its
// own message's header, and no message reaches an adapter no longer held under its id.
TEST_P(StreamTransportTest, EachMessageReachesTheAdapterHeldUnderItsIdNow) {
  auto x = Orb::make<HeaderRecorder>(0, 0, b->out(), nullptr);
  auto y = Orb::make<HeaderRecorder>(0, 0, b->out(), nullptr);
  Orb::EntityId const xid = x->entityId(), yid = y->entityId();
  Orb::NboAttrLog::Out& out = *a->out();
  auto send = [&](Orb::EntityId id, Orb::AttributeId attr, std::uint32_t fixed, unsigned v) {
    out.nextHeaderIs(MsgHeader(id, attr, 0, fixed, 7, 0));
    out << Tok::kTransactOpen << v << Tok::kTransactClose;
  };
  using Seen = std::vector<std::array<std::uint32_t, 6>>;
  send(xid, 10, 4, 1);
  send(xid, 11, 5, 2);
  send(yid, 10, 6, 3);
  send(xid, 12, 7, 4);
  settle(*a, *b);
  EXPECT_EQ(
      x->seen,
      (Seen{{xid.low, 10, 0, 4, 7, 1}, {xid.low, 11, 0, 5, 7, 2}, {xid.low, 12, 0, 7, 7, 4}}));
  EXPECT_EQ(y->seen, (Seen{{yid.low, 10, 0, 6, 7, 3}}));
  EXPECT_EQ(b->in()->header().attrId, 12);  // the last message's, once the read is over
  EXPECT_TRUE(reports.empty()) << reports[0];

  // x leaves inside its handler; the next message for x in the same read finds nobody.
  x->seen.clear();
  send(xid, 13, 0, 5);
  send(xid, 14, 0, 6);
  settle(*a, *b);
  EXPECT_EQ(x->seen, (Seen{{xid.low, 13, 0, 0, 7, 5}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("unknown entity id"), std::string::npos) << reports[0];

  // Another adapter takes x's id: the messages for it are its own from then on.
  auto z = Orb::make<HeaderRecorder>(0, 0, b->out(), nullptr);
  z->entityIdIs(xid);
  send(xid, 15, 0, 7);
  send(yid, 15, 0, 8);
  send(xid, 16, 0, 9);
  settle(*a, *b);
  EXPECT_EQ(x->seen.size(), 1u);
  EXPECT_EQ(z->seen, (Seen{{xid.low, 15, 0, 0, 7, 7}, {xid.low, 16, 0, 0, 7, 9}}));
  EXPECT_EQ(y->seen.back(), (std::array<std::uint32_t, 6>{yid.low, 15, 0, 0, 7, 8}));
  EXPECT_EQ(reports.size(), 1u);

  // An adapter only the demultiplexer holds leaves inside its handler: it lives until its
  // handler has returned (the sanitizers see any use after), then goes.
  bool gone = false;
  Orb::EntityId wid;
  {
    auto w = Orb::make<HeaderRecorder>(0, 0, b->out(), nullptr);
    w->gone = &gone;
    wid = w->entityId();
  }
  send(wid, 13, 0, 10);
  send(wid, 14, 0, 11);
  send(yid, 16, 0, 12);
  settle(*a, *b);
  EXPECT_TRUE(gone);
  EXPECT_EQ(y->seen.back(), (std::array<std::uint32_t, 6>{yid.low, 16, 0, 0, 7, 12}));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].find("unknown entity id"), std::string::npos) << reports[1];
}

// Messages with pieces the output holds (over a descriptor) go to a peer that has gone:
// the writer sees the connection end, drops what waits, and gets no signal.
TEST_P(StreamTransportTest, PiecesForAGonePeerEndTheConnectionWithoutASignal) {
  Orb::NboAttrLog::Out& out = *a->out();
  Orb::String8::IteratorConst it(Orb::String8(std::string(300 << 10, 'g')), 0);
  b = nullptr;
  while (it.position() < it.text().size()) {
    out.nextHeaderIs(MsgHeader(Orb::EntityId(3, 0), 2, 1, 0, 0, 0));
    out << Tok::kTransactOpen << it << Tok::kTransactClose;
    a->flush();
  }
  for (int i = 0; i < 100 && a->isOpen(); ++i) a->flush(), a->receive();
  EXPECT_FALSE(a->isOpen());
  EXPECT_EQ(a->closeReason(), "peer closed");
  EXPECT_EQ(out.waiting(), 0u);
}

// Keeps each message's header and payload bytes as they arrived.
struct RawRecorder : Orb::Entity::OrbNboAttrLogSa {
  using OrbNboAttrLogSa::OrbNboAttrLogSa;
  void handleAttrDeserialization(Orb::AttributeId, DeserializationOptions, unsigned int,
                                 Ptr<Orb::NboAttrLog::In> const&) override {
    Ptr<Orb::NboAttrLog::In> const& in = nboAttrLogOut()->reverseLog();
    MsgHeader const& h = in->header();
    std::string m = std::to_string(h.attrId) + '/' + std::to_string(h.sizeFlag) + '/' +
                    std::to_string(h.fixedSize) + '/' + std::to_string(h.reserved) + ':';
    std::string payload(in->remaining(), '\0');
    in->nextBytes(payload.data(), payload.size());
    messages.push_back(m + payload);
  }
  std::vector<std::string> messages;
};

// The shapes written with the << operators and then as Out::Message (the descriptor
// transports hold large pieces) arrive as the same messages.
TEST_P(StreamTransportTest, MessageWriterAndOperatorsDeliverTheSameMessages) {
  auto rec = Orb::make<RawRecorder>(0, 0, b->out(), nullptr);
  Orb::NboAttrLog::Out& out = *a->out();
  std::vector<NboAttrLogShapes::Shape> shapes = NboAttrLogShapes::shapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    MsgHeader& h = shapes[i].header;  // every one an attribute message for rec
    h = MsgHeader(rec->entityId(), static_cast<Orb::AttributeId>(400 + i), h.sizeFlag, h.fixedSize,
                  h.reserved, 0);
  }
  for (auto const& s : shapes) NboAttrLogShapes::writeByOperators(out, s);
  settle(*a, *b);
  for (auto const& s : shapes) NboAttrLogShapes::writeAsMessage(out, s);
  settle(*a, *b);
  ASSERT_EQ(rec->messages.size(), 2 * shapes.size()) << (reports.empty() ? "" : reports[0]);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(shapes[i].name);
    EXPECT_TRUE(rec->messages[i] == rec->messages[shapes.size() + i]);
  }
  EXPECT_TRUE(reports.empty()) << reports[0];
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamTransportTest,
                         ::testing::Values(Transport{"socketpair", socketPair},
                                           Transport{"pipe", pipePair},
                                           Transport{"memory", memoryPair},
                                           Transport{"sharedmemory", sharedMemoryPair}),
                         [](auto const& info) { return std::string(info.param.name); });

// A 200 KB label over a narrow in-memory pair: the copy's label stays as it was until the
// last piece is in, and then changes once.
TEST(StreamPiecesTest, LongStringIsKnownCompleteOnlyAtTheLastPiece) {
  Widget::_fwkType();
  auto [a, b] = Endpoint::memoryPair(40000);
  auto w = Orb::make<Widget>("w");
  a->mount(w);
  for (int i = 0; i < 100 && b->copies().empty(); ++i) a->step(), b->step();
  auto* c = dynamic_cast<Widget*>(b->copies().at(0).ptr());
  struct Counter : Widget::Notifiee {
    void onLabel() override { ++n; }
    int n = 0;
  };
  auto counter = Orb::make<Counter>();
  counter->isRegisteredNotifieeIs(true);
  counter->notifierIs(Ptr<Orb::PtrInterface const>(c));
  for (int i = 0; i < 100; ++i) a->step(), b->step();

  std::string big(200 * 1000, 'p');
  w->labelIs(big);
  int steps = 0;
  while (c->label() != w->label() && steps < 1000) {
    EXPECT_EQ(c->label(), "");
    EXPECT_EQ(counter->n, 0);
    a->step();
    b->receive();
    ++steps;
  }
  EXPECT_EQ(c->label().view(), big);
  EXPECT_EQ(counter->n, 1);
  EXPECT_GE(steps, 6);  // it did arrive in pieces
}

// The in-memory pipe itself: a ring that wraps, lends what lies before its end, keeps
// lent bytes valid while the writer makes it grow, and takes a writer's whole buffer
// only when it is empty and would accept it all.
TEST(StreamMemoryPairTest, RingLendsWrapsGrowsAndTakesWholeBuffers) {
  // References, not a structured binding: the lambdas below capture them, which
  // older compilers refuse for bindings.
  auto ab = Orb::NboAttrLog::MemoryTransport::pair(100);
  auto& a = ab.first;
  auto& b = ab.second;
  auto read = [&](std::size_t n) {
    std::string r(n, '\0');
    r.resize(b->readSome(r.data(), n).bytes);
    return r;
  };
  std::string text;
  for (int i = 0; i < 200; ++i) text += static_cast<char>('!' + i % 90);
  EXPECT_EQ(a->writeSome(text.data(), 103).bytes, 100u);
  EXPECT_EQ(read(40), text.substr(0, 40));
  EXPECT_EQ(a->writeSome(text.data() + 100, 50).bytes, 40u);  // wraps round
  EXPECT_EQ(b->peek(), text.substr(40, 60));                  // up to the end of the storage
  b->consume(10);
  EXPECT_EQ(b->peek(), text.substr(50, 50));
  EXPECT_EQ(read(88), text.substr(50, 88));  // a read crosses the end
  std::string_view lent = b->peek();
  EXPECT_EQ(lent, text.substr(138, 2));
  a->capacityIs(100000);
  std::string const more(50000, 'm');
  EXPECT_EQ(a->writeSome(more.data(), more.size()).bytes, more.size());  // grows while lent
  EXPECT_EQ(lent, text.substr(138, 2));
  b->consume(2);
  EXPECT_EQ(read(more.size()), more);
  EXPECT_EQ(a->queued(), 0u);
  {
    // Even a pipe of a few bytes keeps a lent view over growth.
    auto [c, d] = Orb::NboAttrLog::MemoryTransport::pair(8);
    EXPECT_EQ(c->writeSome("tinypipe", 8).bytes, 8u);
    std::string_view small = d->peek();
    c->capacityIs(1000);
    EXPECT_EQ(c->writeSome(more.data(), 500).bytes, 500u);
    EXPECT_EQ(small, "tinypipe");
  }

  using Orb::NboAttrLog::Out;
  auto message = [](Out& out, std::string const& text) {
    out.nextHeaderIs(MsgHeader(Orb::EntityId(5, 0), 258, 1, 0, 0, 0));
    out << Tok::kTransactOpen << Orb::String8(text) << Tok::kTransactClose;
  };
  Out out;
  message(out, "first");
  message(out, "second");
  std::string const bytes(out.sendData(), out.sendSize());
  ASSERT_EQ(a->writeSome("!", 1).bytes, 1u);
  EXPECT_EQ(a->handOff(out), 0u);  // not empty: nothing changes
  EXPECT_EQ(out.sendSize(), bytes.size());
  EXPECT_EQ(read(1), "!");
  a->capacityIs(bytes.size() - 1);
  EXPECT_EQ(a->handOff(out), 0u);  // would not accept it all
  a->capacityIs(bytes.size());
  out.nextHeaderIs(MsgHeader());
  EXPECT_EQ(a->handOff(out), 0u);  // a message is open
  out.messageEnd();
  std::string const all(out.sendData(), out.sendSize());
  a->capacityIs(all.size());
  EXPECT_EQ(a->handOff(out), all.size());
  EXPECT_EQ(out.waiting(), 0u);
  EXPECT_EQ(a->queued(), all.size());
  EXPECT_EQ(b->peek(), all);
  message(out, "after");  // the output writes on in the storage it got back
  EXPECT_EQ(std::string(out.sendData() + 27, 9), std::string("\0\0\0\5after", 9));
  EXPECT_EQ(read(all.size()), all);
}

// Endpoints over the in-memory pair, read in odd slices: frames lent, handed over and
// copied mix. A handler that makes the writer send a burst while it still reads its
// frame must still see its bytes; every message arrives once, intact and in order.
TEST(StreamMemoryPairTest, LentHandedOverAndCopiedFramesArriveIntact) {
  // References, not a structured binding: the lambdas below capture them, which
  // older compilers refuse for bindings.
  auto ab = Endpoint::memoryPair(3000);
  auto& a = ab.first;
  auto& b = ab.second;
  auto* pipe = dynamic_cast<Orb::NboAttrLog::MemoryTransport*>(a->transport());
  ASSERT_NE(pipe, nullptr);
  Orb::EntityId const id(5, 0);
  auto send = [&](std::string const& text) {
    Orb::NboAttrLog::Out& out = *a->out();
    out.nextHeaderIs(MsgHeader(id, 258, 1, 0, 0, 0));
    out << Tok::kTransactOpen << Orb::String8(text) << Tok::kTransactClose;
  };
  std::vector<std::string> sent, got;
  struct Reader : Orb::Entity::OrbNboAttrLogSa {
    using OrbNboAttrLogSa::OrbNboAttrLogSa;
    void handleAttrDeserialization(Orb::AttributeId, DeserializationOptions, unsigned int,
                                   Ptr<Orb::NboAttrLog::In> const&) override {
      std::string_view v = nboAttrLogOut()->reverseLog()->nextStringView();
      std::string const first(v);
      if (meanwhile) meanwhile();
      EXPECT_EQ(v, first);
      got->push_back(first);
    }
    std::function<void()> meanwhile;
    std::vector<std::string>* got = nullptr;
  };
  auto reader = Orb::make<Reader>(0, 0, b->out(), nullptr);
  reader->entityIdIs(id);
  reader->got = &got;
  int burst = 0;
  reader->meanwhile = [&] {
    if (got.size() % 40 != 7 || burst == 4) return;
    // A bigger pipe for a moment, so that the burst goes in.
    pipe->capacityIs(1 << 20);
    for (int i = 0; i < 400; ++i) {
      sent.push_back(
          std::string(900 + static_cast<std::size_t>(i % 200), static_cast<char>('A' + burst)));
      send(sent.back());
      if (i % 50 == 49) a->flush();
    }
    ++burst;
    a->flush();
    pipe->capacityIs(3000);
  };
  for (int i = 0; i < 600; ++i) {
    sent.push_back(
        std::string(static_cast<std::size_t>(i * 37 % 700), static_cast<char>('a' + i % 26)));
    send(sent.back());
    if (i % 3 == 0) {
      a->flush();
      b->receive(1 + static_cast<std::size_t>(i * 7919 % 1500));
    }
  }
  for (int i = 0; i < 100000 && got.size() < sent.size(); ++i) {
    a->flush();
    b->receive(1 + static_cast<std::size_t>(i * 7919 % 5000));
  }
  EXPECT_EQ(burst, 4);
  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << i;
  EXPECT_EQ(b->messagesReceived(), sent.size());
}

// The writer meets a full output: changes are deferred, memory stays bounded by the
// buffer, and once the reader drains everything arrives with the latest values.
TEST(StreamFlowControlTest, FullOutputDefersAndDrainingDeliversTheLatestState) {
  Widget::_fwkType();
  Orb::NboAttrLog::EndpointOptions o;
  o.outCapacity = 65536;
  auto [a, b] = Endpoint::memoryPair(512, o);
  auto w = Orb::make<Widget>("w");
  a->mount(w);
  settle(*a, *b);
  bool sawFull = false, sawDeferred = false;
  std::size_t maxWaiting = 0;
  for (int i = 0; i < 20000; ++i) {
    w->countIs(i);
    w->tagIs(Orb::String8("k" + std::to_string(i % 50)), i);
    a->flush();  // the narrow pair takes 512 bytes; the reader does not read yet
    sawFull |= !a->out()->hasSufficientBuffer();
    sawDeferred |= a->out()->hasSufficientBuffer() == false && a->demuxer()->flowOuts().size() == 1;
    maxWaiting = std::max(maxWaiting, a->out()->waiting());
  }
  EXPECT_TRUE(sawFull);
  EXPECT_TRUE(sawDeferred);
  EXPECT_LE(maxWaiting, o.outCapacity);
  auto* fo = static_cast<Widget::Sa::FlowOut*>(a->demuxer()->flowOuts().at(0)->flowOut());
  EXPECT_LE(fo->dirtyTags.size(), 50u);  // one entry per key, not per change

  for (int i = 0; i < 100000 && (a->wantsWrite() || !a->demuxer()->flowOuts().empty()); ++i) {
    a->step();
    b->receive();
  }
  b->receive();
  auto* c = dynamic_cast<Widget*>(b->copies().at(0).ptr());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->count(), 19999);
  EXPECT_EQ(c->tags(), w->tags());
}

// Hostile input, written raw into the reader's transport after a valid mount.
struct Hostile {
  char const* name;
  std::string bytes;
  bool closes;         // the connection must end
  char const* report;  // a part of the report line
};

std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string frame(Orb::EntityId id, Orb::AttributeId attr, std::string const& payload,
                  std::uint8_t kind = 0) {
  std::string h = u32(id.low) + u32(id.high) + u32(static_cast<std::uint32_t>(attr)) + '\1' +
                  u32(0) + u32(0) + static_cast<char>(kind);
  std::string body = "\1" + payload + "\3";
  return u32(static_cast<std::uint32_t>(4 + h.size() + body.size())) + h + body;
}
std::string piece(std::uint32_t total, std::uint32_t offset, std::string const& s) {
  return u32(total) + u32(offset) + u32(static_cast<std::uint32_t>(s.size())) + s;
}

// The ids a peer chose and the ids this process assigns share the demultiplexer: a
// copy's adapter, made under a local id before it takes the peer's, must not displace a
// copy already holding that id.
TEST(StreamEntityIdTest, CopiesKeepThePeersIdsWhateverThisProcessAssigns) {
  Widget::_fwkType();
  // References, not a structured binding: the lambdas below capture them, which
  // older compilers refuse for bindings.
  auto ab = Endpoint::memoryPair(1 << 16);
  auto& a = ab.first;
  auto& b = ab.second;
  auto probe = Endpoint::memoryPair(1 << 16).first;
  std::uint32_t const next = probe->mount(Orb::make<Widget>("probe"))->entityId().low + 2;
  Orb::NboAttrLog::Out& out = *a->out();
  auto orphan = [&](char const* name, std::uint32_t id) {
    out.nextHeaderIs(
        MsgHeader(Orb::NboAttrLog::kOrphanEntityId, Orb::NboAttrLog::kOrphanAttrId, 1, 0, 0, 0));
    out << Tok::kTransactOpen;
    out.currentPayloadSectionIs(1);
    out << Orb::TypeId(Orb::String8("StreamTest::Widget"));
    out.currentPayloadSectionIs(3);
    out << Orb::String8(name);
    out.currentPayloadSectionIs(4);
    out << Orb::EntityId(id, 0) << Tok::kTransactClose;
  };
  auto count = [&](std::uint32_t id, int v) {
    out.nextHeaderIs(MsgHeader(Orb::EntityId(id, 0), StreamTest::kCount, 0, 4, 0, 0));
    out << Tok::kTransactOpen << v << Tok::kTransactClose;
  };
  // The first copy is made under `next` and moves to next + 2, the id the second copy's
  // adapter would be made under.
  orphan("one", next + 2);
  orphan("two", next + 4);
  count(next + 2, 1);
  count(next + 4, 2);
  std::vector<std::string> reports;
  b->reporterIs([&](std::string const& r) { reports.push_back(r); });
  a->flush();
  b->receive();
  EXPECT_EQ(reports, std::vector<std::string>{});
  auto countOf = [&](char const* name) {
    auto* w = dynamic_cast<Widget*>(b->copy("StreamTest::Widget", Orb::Name(name)).ptr());
    return w ? w->count() : -1;
  };
  EXPECT_EQ(countOf("one"), 1);
  EXPECT_EQ(countOf("two"), 2);
}

TEST(StreamHostileInputTest, EachCaseIsRefusedAndTheCopyIsUnchanged) {
  Widget::_fwkType();
  auto withByteAt = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  auto casesFor = [&](Orb::EntityId id) {
    Orb::EntityId other(id.low + 1000, 0);
    std::string okCount = frame(id, StreamTest::kCount, u32(77));
    std::vector<Hostile> cases = {
        {"truncated", okCount.substr(0, 20), true, "in the middle of a message"},
        {"length 4 GiB", u32(0xffffffffu) + std::string(40, 'x'), true, "bad message length"},
        {"length below a header", u32(8) + std::string(8, 'x'), true, "bad message length"},
        {"string longer than the message", frame(id, StreamTest::kTags, u32(1000) + "ab"), false,
         "string of 1000 bytes"},
        {"short scalar", frame(id, StreamTest::kCount, "\1\2"), false, "ends inside"},
        {"unknown entity id", frame(other, StreamTest::kCount, u32(1)), false, "unknown entity id"},
        {"unknown attribute id", frame(id, 999, u32(1)), false, "unknown attribute id 999"},
        {"piece beyond the announced length", frame(id, StreamTest::kLabel, piece(3, 0, "abcd")),
         false, "does not continue"},
        {"piece announcing 4 GiB", frame(id, StreamTest::kLabel, piece(0xffffffffu, 0, "a")), false,
         "announces"},
        {"body without tokens", u32(30) + std::string(26, '\0'), true, "tokens"},
        // A message for the adapter of the last one that is not an ordinary attribute
        // message: its kind, its opening or its closing token wrong.
        {"unknown message kind", frame(id, StreamTest::kCount, u32(1), 7), false, "message kind 7"},
        {"opening token missing", withByteAt(okCount, 26, '\0'), true, "tokens"},
        {"closing token missing", withByteAt(okCount, okCount.size() - 1, '\0'), true, "tokens"},
        {"garbage after a valid message", okCount + "garbage!garbage!garbage!garbage!", true,
         "bad message length"},
    };
    return cases;
  };
  std::size_t const n = casesFor(Orb::EntityId(3, 0)).size();
  for (std::size_t i = 0; i < n; ++i) {
    auto [wa, wb] = Endpoint::memoryPair(1 << 20);
    std::vector<std::string> reports;
    wb->reporterIs([&](std::string const& s) { reports.push_back(s); });
    auto ww = Orb::make<Widget>("w");
    ww->countIs(5);
    ww->labelIs("lbl");
    ww->tagIs("t", 1);
    Orb::EntityId wid = wa->mount(ww)->entityId();
    Hostile const t = casesFor(wid)[i];
    SCOPED_TRACE(t.name);
    settle(*wa, *wb);
    auto* c = dynamic_cast<Widget*>(wb->copies().at(0).ptr());
    ASSERT_NE(c, nullptr);
    std::string const& bytes = t.bytes;
    auto r = wa->transport()->writeSome(bytes.data(), bytes.size());
    ASSERT_EQ(r.bytes, bytes.size());
    if (t.closes) wa->transport()->close();
    wb->receive();
    wb->receive();
    EXPECT_EQ(!wb->isOpen(), t.closes);
    std::string all;
    for (auto const& s : reports) all += s + "\n";
    EXPECT_NE(all.find(t.report), std::string::npos)
        << "reports: " << all << " received " << wb->messagesReceived() << " label "
        << c->label().c_str();
    bool countChanged = std::string(t.name) == "garbage after a valid message";
    EXPECT_EQ(c->count(), countChanged ? 77 : 5);
    EXPECT_EQ(c->label(), "lbl");
    EXPECT_EQ(c->tag("t"), 1);
    EXPECT_EQ(c->tags().size(), 1u);
  }
}

// Adapters that take runs of messages see what adapters taking one message per call
// see, on the same bytes, hostile ones included: the same messages in the same order,
// the same reports, the same connection state and count, over a transport that lends
// its frames and over one read through the connection's buffer (frames cut by reads).
// Each case's reference (one by one) also meets the count of messages the case is
// built to deliver, so that a case cannot pass by delivering nothing.
TEST(StreamHostileInputTest, RunsSeeWhatOneByOneSees) {
  using NboAttrLogRecorder::Mode;
  using NboAttrLogRecorder::Recorder;
  struct Case {
    char const* name;
    std::function<std::string(Orb::EntityId x, Orb::EntityId y)> bytes;
    bool closes;
    std::size_t xSeen, ySeen;  // messages each adapter is handed, one by one
  };
  auto count = [](Orb::EntityId id, std::uint32_t v, Orb::AttributeId attr = 1) {
    return frame(id, attr, u32(v));
  };
  auto many = [&](Orb::EntityId id, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += count(id, static_cast<std::uint32_t>(i));
    return r;
  };
  Orb::EntityId const unknown(999, 0);
  std::vector<Case> const cases = {
      {"a run, another entity's message, a run",
       [&](auto x, auto y) { return count(x, 1) + count(x, 2) + count(y, 3) + many(x, 3); }, false,
       5, 1},
      {"thousands in one run, cut by reads", [&](auto x, auto) { return many(x, 3000); }, false,
       3000, 0},
      {"an unknown entity id inside a run",
       [&](auto x, auto) { return count(x, 1) + count(unknown, 2) + count(x, 3); }, false, 2, 0},
      {"a transaction marker inside a run",
       [&](auto x, auto) {
         return count(x, 1) + frame(x, 7, std::string(1, '\0') + u32(1), 1) + count(x, 3);
       },
       false, 2, 0},
      {"a sync-mode message inside a run",
       [&](auto x, auto) {
         return count(x, 1) + count(x, 1, Orb::NboAttrLog::kSyncModeAttrId) + count(x, 3);
       },
       false, 3, 0},
      {"an unknown message kind inside a run",
       [&](auto x, auto) { return count(x, 1) + frame(x, 1, u32(2), 7) + count(x, 3); }, false, 2,
       0},
      {"a handler's refusal inside a run",
       [&](auto x, auto) { return count(x, 1) + count(x, 2, 666) + count(x, 3); }, false, 3, 0},
      {"a lying string length inside a run",
       [&](auto x, auto) {
         return count(x, 1) + frame(x, 20, u32(1000) + "ab") + frame(x, 20, u32(2) + "ok");
       },
       false, 2, 0},
      {"the adapter leaves inside its run",
       [&](auto x, auto y) { return count(x, 1) + count(x, 2, 13) + count(x, 3) + count(y, 4); },
       false, 2, 1},
      {"a run cut short by the peer closing",
       [&](auto x, auto) { return many(x, 3) + count(x, 4).substr(0, 20); }, true, 3, 0},
      {"a bad length after a run",
       [&](auto x, auto) { return many(x, 3) + u32(0xffffffffu) + std::string(40, 'x'); }, true, 3,
       0},
      {"a closing token missing inside a run",
       [&](auto x, auto) {
         std::string bad = count(x, 3);
         bad.back() = '\0';
         return count(x, 1) + count(x, 2) + bad + count(x, 4);
       },
       true, 2, 0},
  };
  auto lendingPair = [] { return Endpoint::memoryPair(1 << 20); };
  for (auto make : {PairMaker{lendingPair}, PairMaker{socketPair}}) {
    for (Case const& c : cases) {
      SCOPED_TRACE(c.name);
      struct Result {
        std::vector<std::string> x, y, reports;
        bool open;
        std::uint64_t received;
        int runs;
      };
      Result results[3];
      for (Mode mode : {Mode::kOneByOne, Mode::kNext, Mode::kForEach}) {
        auto [wa, wb] = make();
        Result& r = results[static_cast<int>(mode)];
        wb->reporterIs([&](std::string const& s) { r.reports.push_back(s); });
        auto x = Orb::make<Recorder>(wb->out(), mode);
        auto y = Orb::make<Recorder>(wb->out(), mode);
        x->entityIdIs(Orb::EntityId(3, 0));  // the same ids in every report
        y->entityIdIs(Orb::EntityId(5, 0));
        std::string const bytes = c.bytes(x->entityId(), y->entityId());
        for (std::size_t at = 0; at < bytes.size();) {  // a socket takes what fits
          at += wa->transport()->writeSome(bytes.data() + at, bytes.size() - at).bytes;
          wb->receive();
        }
        if (c.closes) wa->transport()->close();
        for (int i = 0; i < 3; ++i) wb->receive();
        r.x = x->seen;
        r.y = y->seen;
        r.open = wb->isOpen();
        r.received = wb->messagesReceived();
        r.runs = x->runs + y->runs;
      }
      Result const& ref = results[0];
      EXPECT_EQ(ref.x.size(), c.xSeen);
      EXPECT_EQ(ref.y.size(), c.ySeen);
      EXPECT_EQ(!ref.open, c.closes);
      EXPECT_EQ(ref.runs, 0);
      for (int m : {1, 2}) {
        SCOPED_TRACE(m == 1 ? "next" : "forEach");
        EXPECT_EQ(results[m].x, ref.x);
        EXPECT_EQ(results[m].y, ref.y);
        EXPECT_EQ(results[m].reports, ref.reports);
        EXPECT_EQ(results[m].open, ref.open);
        EXPECT_EQ(results[m].received, ref.received);
        EXPECT_GT(results[m].runs, 0);
      }
    }
  }
}

// --- between processes, over a served Unix socket ----------------------------------

std::string socketPath(char const* tag) {
  return "/tmp/orb-stream-test-" + std::to_string(getpid()) + "-" + tag + ".sock";
}

// A reader process: connects, waits for the widget, exits 0 when it matches.
pid_t spawnReader(std::string const& path, int count, std::string const& label,
                  Orb::NboAttrLog::EndpointOptions const& options = {}) {
  pid_t pid = CliTest::forkChild();
  if (pid != 0) return pid;
  Orb::NboAttrLog::Driver d;
  d.reporterIs([](std::string const&) {});
  try {
    d.connect(path, options);
    bool ok = d.runUntil(
        [&] {
          auto* c = dynamic_cast<Widget*>(d.copy("StreamTest::Widget", "w").ptr());
          return c && c->count() == count && c->label() == label.c_str() && c->tag("x") == 1;
        },
        10000);
    _exit(ok ? 0 : 1);
  } catch (...) {
    _exit(2);
  }
}

int waitExit(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(StreamProcessTest, ReaderProcessGetsTheWidgetAndADeadPeerLeavesOthersServed) {
  Widget::_fwkType();
  std::string path = socketPath("proc");
  std::vector<std::string> reports;
  Orb::NboAttrLog::Driver d;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  d.serve(path);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto w = Orb::make<Widget>("w");
  w->countIs(42);
  w->labelIs(std::string(70000, 'z'));
  w->tagIs("x", 1);
  d.publish(w);

  // A peer that dies in the middle of a message.
  pid_t dying = CliTest::forkChild();
  if (dying == 0) {
    auto e = Orb::NboAttrLog::connectUnix(path);
    std::string half = frame(Orb::EntityId(3, 0), 258, u32(1)).substr(0, 15);
    e->transport()->writeSome(half.data(), half.size());
    _exit(0);
  }
  pid_t reader = spawnReader(path, 42, std::string(70000, 'z'));
  bool done = d.runUntil(
      [&] {
        int st2;
        return waitpid(reader, &st2, WNOHANG) == reader && (reader = -st2 - 1, true);
      },
      15000);
  ASSERT_TRUE(done);
  int status = -reader - 1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  waitExit(dying);
  d.runUntil([&] { return false; }, 100);
  std::string all;
  for (auto const& s : reports) all += s + "\n";
  EXPECT_NE(all.find("in the middle of a message"), std::string::npos) << all;
}

TEST(StreamAccessTest, SocketPathRules) {
  std::string path = socketPath("access");
  // A file that is not a socket is left alone.
  {
    FILE* f = fopen(path.c_str(), "w");
    fclose(f);
  }
  EXPECT_THROW(Orb::NboAttrLog::Listener::listen(path), Orb::RangeException);
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  unlink(path.c_str());
  {
    Orb::NboAttrLog::ListenOptions o;
    o.mode = 0660;
    auto l = Orb::NboAttrLog::Listener::listen(path, o);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // Served: a second server is refused and the socket stays.
    EXPECT_THROW(Orb::NboAttrLog::Listener::listen(path), Orb::RangeException);
  }
  // A stale socket (nobody listens) is replaced.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
  EXPECT_NO_THROW(Orb::NboAttrLog::Listener::listen(path));
}

TEST(StreamAccessTest, ReadOnlyPeerWritesAreRefusedNeverApplied) {
  Widget::_fwkType();
  std::string path = socketPath("ro");
  std::vector<std::string> reports;
  Orb::NboAttrLog::Driver writer, reader;
  writer.reporterIs([&](std::string const& s) { reports.push_back(s); });
  reader.reporterIs([](std::string const&) {});
  Orb::NboAttrLog::ListenOptions o;
  o.readOnly = true;
  writer.serve(path, o);
  auto w = Orb::make<Widget>("w");
  w->countIs(1);
  writer.publish(w);
  reader.connect(path);
  auto both = [&](auto done) {
    for (int i = 0; i < 2000 && !done(); ++i) writer.runOnce(1), reader.runOnce(1);
  };
  both([&] { return reader.copy("StreamTest::Widget", "w") != nullptr; });
  auto* c = dynamic_cast<Widget*>(reader.copy("StreamTest::Widget", "w").ptr());
  ASSERT_NE(c, nullptr);
  c->countIs(99);
  both([&] { return !reports.empty(); });
  EXPECT_EQ(w->count(), 1);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports[0].find("write-update from readonly proxy"), std::string::npos) << reports[0];
  // The writer's changes still reach the read-only reader.
  w->countIs(2);
  both([&] { return c->count() == 2; });
  EXPECT_EQ(c->count(), 2);
}

}  // namespace

namespace {

// The uid check, without a second user: a list that leaves our own uid out refuses us,
// and our uid listed read-only is accepted read-only.
TEST(StreamAccessTest, UidListDecidesWhoIsAccepted) {
  Widget::_fwkType();
  uid_t me = getuid();
  struct Case {
    char const* name;
    std::vector<uid_t> uids, readOnlyUids;
    bool accepted, readOnly;
  };
  std::vector<Case> const cases = {
      {"own uid not listed", {me + 1}, {}, false, false},
      {"own uid listed", {me}, {}, true, false},
      {"own uid listed read-only", {}, {me}, true, true},
  };
  for (Case const& t : cases) {
    SCOPED_TRACE(t.name);
    std::string path = socketPath("uid");
    Orb::NboAttrLog::ListenOptions o;
    o.ownUid = false;
    o.uids = t.uids;
    o.readOnlyUids = t.readOnlyUids;
    std::vector<std::string> reports;
    auto l = Orb::NboAttrLog::Listener::listen(path, o);
    auto client = Orb::NboAttrLog::connectUnix(path);
    client->reporterIs([](std::string const&) {});
    Ptr<Endpoint> server;
    for (int i = 0; i < 200 && !server && reports.empty(); ++i) {
      server = l->accept([&](std::string const& s) { reports.push_back(s); });
      if (!server && reports.empty()) usleep(1000);
    }
    EXPECT_EQ(server != nullptr, t.accepted);
    if (!t.accepted) {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_NE(reports[0].find("uid " + std::to_string(me) + " not accepted"), std::string::npos)
          << reports[0];
      for (int i = 0; i < 200 && client->isOpen(); ++i) client->receive(), usleep(1000);
      EXPECT_FALSE(client->isOpen());  // the refused peer sees the connection end
    } else {
      EXPECT_EQ(server->readOnlyPeer(), t.readOnly);
      EXPECT_EQ(server->peerUid(), me);
    }
  }
}

// An adapter whose own constructor throws after the base registered it leaves nothing
// behind: no adapter in the demultiplexer, no reactor on the entity, no flow-out.
struct ThrowingSa : Widget::Sa {
  ThrowingSa(Orb_BitSet f, Widget* w, Ptr<Orb::NboAttrLog::Out> const& out)
      : Widget::Sa(f, w, 0, out, nullptr) {
    streamDemuxer()->createFlowOut(this, Orb::ConnectDesc(), false, 6);
    Orb::throwRangeException("adapter construction failed");
  }
};
struct FailingWidget : Widget {
  using Widget::Widget;
  Ptr<OrbNboAttrLogSa> orbNboAttrLogSaIs(Orb::PtrInterface::NotifieeConst::Orb_BitSet f,
                                         unsigned int, Ptr<Orb::NboAttrLog::Out> const& out,
                                         Orb::PtrInterface*) override {
    return Orb::make<ThrowingSa>(f, this, out);
  }
};

TEST(StreamAdapterTest, ConstructorThatThrowsLeavesNoAdapter) {
  Widget::_fwkType();
  auto [a, b] = Endpoint::memoryPair(1 << 16);
  auto w = Orb::make<FailingWidget>("w");
  EXPECT_THROW(a->mount(w), Orb::RangeException);
  EXPECT_TRUE(a->demuxer()->reactors().empty());
  EXPECT_TRUE(a->demuxer()->flowOuts().empty());
  EXPECT_EQ(w->notifieeList().first(), nullptr);
  EXPECT_EQ(w->references(), 1u);
  // The entity still changes and nothing dangling hears of it.
  w->countIs(5);
  a->drainFlowOuts();
  EXPECT_EQ(a->out()->messagesWritten(), 0u);
}

}  // namespace

// --- resync between processes -------------------------------------------------------

namespace {

struct WidgetState {
  int count = 0;
  std::string label;
  std::map<std::string, int> tags;
};

WidgetState stateWith(int count, char fill, std::size_t labelSize, int firstTag, int lastTag) {
  WidgetState s;
  s.count = count;
  s.label.assign(labelSize, fill);
  for (int i = firstTag; i < lastTag; ++i) s.tags["k" + std::to_string(i)] = i;
  return s;
}

bool holds(Widget const* c, WidgetState const& s) {
  if (!c || c->count() != s.count || c->label().view() != s.label) return false;
  if (c->tags().size() != s.tags.size()) return false;
  for (auto const& [k, v] : s.tags)
    if (c->tags().count(Orb::String8(k)) == 0 || c->tag(Orb::String8(k)) != v) return false;
  return true;
}

// A writer process serving path with a widget in state s. A small output and a pause
// after each turn of its loop make its snapshot last long enough to be cut.
pid_t spawnWriter(std::string const& path, WidgetState const& s, bool slow) {
  pid_t pid = CliTest::forkChild();
  if (pid != 0) return pid;
  try {
    Orb::NboAttrLog::Driver d;
    d.reporterIs([](std::string const&) {});
    Orb::NboAttrLog::ListenOptions o;
    if (slow) o.outCapacity = 40000;  // one label piece at a time
    d.serve(path, o);
    auto w = Orb::make<Widget>("w");
    w->countIs(s.count);
    w->labelIs(Orb::String8(s.label));
    for (auto const& [k, v] : s.tags) w->tagIs(Orb::String8(k), v);
    d.publish(w);
    for (;;) {
      d.runOnce(slow ? 0 : 50);
      if (slow) usleep(2000);
    }
  } catch (...) {
    _exit(2);
  }
}

void killAndWait(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Orb::SyncMode copySyncMode(Orb::NboAttrLog::Driver const& d, std::string const& path) {
  Ptr<Endpoint> e = d.followed(path);
  if (!e || e->demuxer()->reactors().empty()) return Orb::syncModeNone;
  return e->demuxer()->reactors()[0]->syncMode();
}

Widget* widgetCopy(Orb::NboAttrLog::Driver const& d) {
  return dynamic_cast<Widget*>(d.copy("StreamTest::Widget", "w").ptr());
}

// The writer dies in the middle of its snapshot; a writer restarted on the same path
// holds other state (tags removed and added, another label). The reader's one copy ends
// equal to the new writer: nothing it holds is lost, nothing it removed survives.
TEST(StreamResyncTest, WriterKilledMidSnapshotAndRestartedLeavesTheReaderEqual) {
  Widget::_fwkType();
  std::string path = socketPath("wkill");
  WidgetState first = stateWith(1, 'a', 600000, 0, 200);
  WidgetState second = stateWith(2, 'b', 300000, 100, 250);
  pid_t writer = spawnWriter(path, first, true);
  Orb::NboAttrLog::Driver d;
  std::vector<std::string> reports;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  d.follow(path);
  ASSERT_TRUE(d.runUntil(
      [&] { return widgetCopy(d) && copySyncMode(d, path) == Orb::syncModeResynchronising; },
      10000));
  Widget* c = widgetCopy(d);
  Ptr<Orb::Entity> hold(c);
  killAndWait(writer);
  ASSERT_TRUE(d.runUntil([&] { return !d.followed(path); }, 5000));
  EXPECT_FALSE(holds(c, first));  // it was cut before the snapshot ended
  EXPECT_EQ(widgetCopy(d), c);    // and the copy is kept while the path is retried

  writer = spawnWriter(path, second, false);
  bool equal = d.runUntil(
      [&] { return holds(c, second) && copySyncMode(d, path) == Orb::syncModeSynchronised; },
      15000);
  killAndWait(writer);
  EXPECT_TRUE(equal) << "count " << c->count() << " tags " << c->tags().size() << " label "
                     << c->label().size();
  EXPECT_EQ(d.copies().size(), 1u);
  EXPECT_EQ(widgetCopy(d), c);
  EXPECT_EQ(d.connections(path), 2u);
}

// A reader process killed in the middle of the snapshot: the writer reports the lost
// peer, keeps serving, and a restarted reader gets the whole, changed, entity.
TEST(StreamResyncTest, ReaderKilledMidSnapshotAndRestartedGetsTheWholeEntity) {
  Widget::_fwkType();
  std::string path = socketPath("rkill");
  std::vector<std::string> reports;
  Orb::NboAttrLog::Driver d;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  Orb::NboAttrLog::ListenOptions o;
  o.outCapacity = 40000;  // one label piece at a time
  d.serve(path, o);
  WidgetState s = stateWith(5, 'r', 2000000, 0, 100);
  auto w = Orb::make<Widget>("w");
  w->countIs(s.count);
  w->labelIs(Orb::String8(s.label));
  for (auto const& [k, v] : s.tags) w->tagIs(Orb::String8(k), v);
  d.publish(w);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t first = CliTest::forkChild();
  if (first == 0) {
    Orb::NboAttrLog::Driver r;
    r.reporterIs([](std::string const&) {});
    r.follow(path);
    // Read in small steps: one turn of the loop may read the whole snapshot when the
    // writer keeps the socket full, and mode 2 would never be seen between turns.
    auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Ptr<Endpoint> e;
    while (!(e = r.followed(path)) && std::chrono::steady_clock::now() < until) r.runOnce(5);
    while (e && !(widgetCopy(r) && copySyncMode(r, path) == 2) &&
           std::chrono::steady_clock::now() < until)
      if (e->receive(4096) == 0) usleep(200);
    char x = holds(widgetCopy(r), s) ? 'w' : 'm';  // 'm': mid-snapshot
    (void)!write(ready[1], &x, 1);
    pause();
    _exit(0);
  }
  char x = 0;
  fcntl(ready[0], F_SETFL, O_NONBLOCK);
  ASSERT_TRUE(d.runUntil([&] { return read(ready[0], &x, 1) == 1; }, 10000));
  EXPECT_EQ(x, 'm');
  killAndWait(first);
  ASSERT_TRUE(d.runUntil(
      [&] {
        for (auto const& r : reports)
          if (r.find("closed") != std::string::npos) return true;
        return false;
      },
      5000));
  // The writer changes while no reader is there.
  w->countIs(6);
  for (int i = 0; i < 50; ++i) w->tagDel(Orb::String8("k" + std::to_string(i)));
  w->tagIs("new", 1);
  s.count = 6;
  for (int i = 0; i < 50; ++i) s.tags.erase("k" + std::to_string(i));
  s.tags["new"] = 1;

  pid_t second = CliTest::forkChild();
  if (second == 0) {
    Orb::NboAttrLog::Driver r;
    r.reporterIs([](std::string const&) {});
    r.follow(path);
    bool ok =
        r.runUntil([&] { return holds(widgetCopy(r), s) && copySyncMode(r, path) == 1; }, 15000);
    if (!ok) {
      Widget* c = widgetCopy(r);
      fprintf(stderr, "reader: copy %p count %d label %zu tags %zu mode %d copies %zu\n", (void*)c,
              c ? c->count() : -1, c ? c->label().size() : 0, c ? c->tags().size() : 0,
              int(copySyncMode(r, path)), r.copies().size());
    }
    _exit(ok && r.copies().size() == 1 ? 0 : 1);
  }
  int st = -1;
  d.runUntil([&] { return waitpid(second, &st, WNOHANG) == second; }, 20000);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  close(ready[0]);
  close(ready[1]);
  // The dead reader's connection left the loop with its flow-out.
  d.runUntil([&] { return d.endpoints().empty(); }, 5000);
  EXPECT_TRUE(d.endpoints().empty());
}

// A writer that closes in the middle of a message: the reader reports it, drops the
// half message, and the next writer on the path brings its copy to the new state.
TEST(StreamResyncTest, ConnectionClosedMidMessageThenTheNextWriterIsFollowed) {
  Widget::_fwkType();
  std::string path = socketPath("half");
  pid_t fake = CliTest::forkChild();
  if (fake == 0) {
    auto l = Orb::NboAttrLog::Listener::listen(path);
    Ptr<Endpoint> e;
    for (int i = 0; i < 5000 && !(e = l->accept([](std::string const&) {})); ++i) usleep(1000);
    if (!e) _exit(1);
    Orb::EntityId id(3, 0);
    std::string orphan =
        frame(Orb::NboAttrLog::kOrphanEntityId, Orb::NboAttrLog::kOrphanAttrId,
              std::string("\xFE\1", 2) + u32(18) + "StreamTest::Widget" + std::string("\xFE\3", 2) +
                  u32(1) + "w" + std::string("\xFE\4", 2) + u32(id.low) + u32(id.high));
    std::string label = frame(id, StreamTest::kLabel, piece(10, 0, "0123456789"));
    std::string bytes =
        orphan + frame(id, StreamTest::kCount, u32(55)) + label.substr(0, label.size() / 2);
    e->transport()->writeSome(bytes.data(), bytes.size());
    _exit(0);  // the listener's socket file stays behind: a stale socket
  }
  Orb::NboAttrLog::Driver d;
  std::vector<std::string> reports;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  d.follow(path, Orb::NboAttrLog::ReconnectPolicy{5, 200});
  ASSERT_TRUE(d.runUntil([&] { return widgetCopy(d) && widgetCopy(d)->count() == 55; }, 10000));
  Widget* c = widgetCopy(d);
  Ptr<Orb::Entity> hold(c);
  waitpid(fake, nullptr, 0);
  ASSERT_TRUE(d.runUntil([&] { return !d.followed(path); }, 5000));
  EXPECT_EQ(c->label(), "");  // the half message was not applied
  std::string all;
  for (auto const& r : reports) all += r + "\n";
  EXPECT_NE(all.find("in the middle of a message"), std::string::npos) << all;

  WidgetState s = stateWith(7, 'z', 100000, 0, 10);
  pid_t writer = spawnWriter(path, s, false);
  bool equal = d.runUntil(
      [&] { return holds(c, s) && copySyncMode(d, path) == Orb::syncModeSynchronised; }, 15000);
  killAndWait(writer);
  EXPECT_TRUE(equal);
  EXPECT_EQ(d.copies().size(), 1u);
  EXPECT_GE(d.connections(path), 2u);
}

// Storing into a slot of a flow's resumable state that is already taken is a programming
// error, reported with the expression and the header callers know it by.
TEST(NboAttrLogFlowDeathTest, StoringIntoATakenSlotIsAnAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    char const* expr;
    std::function<void(Orb::NboAttrLog::FlowOut*, Orb::NboAttrLog::FlowIn*)> twice;
  };
  Orb::String8 const text("abc");
  std::vector<Case> const cases = {
      {"!rsc->bookmark\\(\\)",
       [](auto* fo, auto*) {
         Orb::orbFlowOutBookmarkEnq(fo, Orb::String8("k"));
         Orb::orbFlowOutBookmarkEnq(fo, Orb::String8("k"));
       }},
      {"!rsc->valueIter\\(\\)",
       [&](auto* fo, auto*) {
         Orb::orbFlowOutValueEnq(fo, Orb::String8::IteratorConst(text, 0));
         Orb::orbFlowOutValueEnq(fo, Orb::String8::IteratorConst(text, 0));
       }},
      {"!rsc->valueIterKey\\(\\)",
       [](auto* fo, auto*) {
         Orb::orbFlowOutValueKeyEnq(fo, Orb::String8("k"));
         Orb::orbFlowOutValueKeyEnq(fo, Orb::String8("k"));
       }},
      {"!rsc->idx\\(\\)",
       [](auto*, auto* fi) {
         Orb::orbFlowInIdxEnq(fi, Orb::String8("k"));
         Orb::orbFlowInIdxEnq(fi, Orb::String8("k"));
       }},
      {"!rrc->iter\\(\\)",
       [](auto*, auto* fi) {
         Orb::orbFlowInIterator(fi, 7, false);
         Orb::orbFlowInIteratorIs(fi, 7, Orb::String8::Iterator());
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.expr);
    auto fo = Orb::make<Orb::NboAttrLog::FlowOut>(Orb::Ptr<Orb::NboAttrLog::Out>(), nullptr,
                                                  Orb::ConnectDesc(), false, 6);
    auto fi = Orb::make<Orb::NboAttrLog::FlowIn>(Orb::EntityId{3, 0});
    EXPECT_DEATH(c.twice(fo.ptr(), fi.ptr()), std::string("/usr/include/Orb/NboAttrLogFlow:[0-9]+: "
                                                          ".*: Assertion `") +
                                                  c.expr + "' failed");
  }
}

}  // namespace

// --- shared memory ------------------------------------------------------------------

namespace {

using Layout = Orb::NboAttrLog::SharedMemoryLayout;

// A region as a peer might hand one over: made here, so that the test can break it.
struct Region {
  int fd = -1;
  char* base = nullptr;
  Region(std::size_t size, bool sealed, bool marked) {
    fd = memfd_create("test-region", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    if (sealed) {
      EXPECT_EQ(fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW), 0);
    }
    base = static_cast<char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    if (marked) counter(0) = Layout::kMark;
  }
  ~Region() {
    struct stat st {};
    fstat(fd, &st);
    munmap(base, static_cast<std::size_t>(st.st_size));
    close(fd);
  }
  std::uint64_t& counter(std::size_t offset) {
    return *reinterpret_cast<std::uint64_t*>(base + offset);
  }
};

// Sends one byte with the descriptors fds (none: a plain byte).
void offer(int socket, std::vector<int> const& fds) {
  char b = 0;
  iovec iov{&b, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr m{};
  m.msg_iov = &iov;
  m.msg_iovlen = 1;
  if (!fds.empty()) {
    m.msg_control = control;
    m.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
    std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
  }
  ASSERT_EQ(sendmsg(socket, &m, 0), 1);
}

// What a connecting end is handed is checked before it is mapped for use; a bad offer is
// refused with its reason, and the socket stays the caller's.
TEST(StreamSharedMemoryTest, RegionHandedOverIsCheckedBeforeUse) {
  Region good(Layout::kBytes, true, true), unsealed(Layout::kBytes, false, true),
      small(Layout::kBytes / 2, true, true), unmarked(Layout::kBytes, true, false);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  struct Case {
    char const* name;
    std::vector<int> fds;
    std::string reason;  // empty: accepted
  };
  std::vector<Case> const cases = {
      {"nothing offered", {}, "none offered in time"},
      {"a byte without a descriptor", {-1}, "0 descriptors sent"},
      {"two descriptors", {good.fd, good.fd}, "2 descriptors sent"},
      {"a pipe", {p[0]}, "not a memory file"},
      {"a region that may shrink", {unsealed.fd}, "not sealed against shrinking"},
      {"a region of another size",
       {small.fd},
       std::to_string(Layout::kBytes / 2) + " bytes, " + std::to_string(Layout::kBytes) +
           " expected"},
      {"a region without the mark", {unmarked.fd}, "not an attribute-log region"},
      {"the region as made", {good.fd}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    if (!c.fds.empty()) offer(sv[0], c.fds[0] < 0 ? std::vector<int>{} : c.fds);
    if (c.reason.empty()) {
      auto t = Orb::NboAttrLog::sharedMemoryTake(sv[1], "test", 0);
      EXPECT_EQ(t->readFd(), sv[1]);
    } else {
      try {
        Orb::NboAttrLog::sharedMemoryTake(sv[1], "test", 0);
        ADD_FAILURE() << "accepted";
      } catch (Orb::RangeException const& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
      EXPECT_EQ(fcntl(sv[1], F_GETFD), FD_CLOEXEC);  // still open: the caller's
      close(sv[1]);
    }
    close(sv[0]);
  }
  close(p[0]);
  close(p[1]);
}

// A peer that moves a counter of the region out of range (its written bytes past a
// ring's size, or read bytes it was never sent) ends the connection; it cannot make this
// end read or write outside the region.
TEST(StreamSharedMemoryTest, PeerCountersOutOfRangeEndTheConnection) {
  Widget::_fwkType();
  struct Case {
    char const* name;
    std::size_t offset;  // the counter the peer writes (the serving end's ring is 0)
    std::uint64_t value;
    char const* reason;
  };
  std::vector<Case> const cases = {
      {"more written than a ring holds", Layout::written(0), Layout::kRingBytes + 1,
       "read failed: Protocol error"},
      {"a written count near the counter's end", Layout::written(0), ~std::uint64_t{0},
       "read failed: Protocol error"},
      {"more read than was written", Layout::read(1), 100, "write failed: Protocol error"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Region r(Layout::kBytes, true, true);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    offer(sv[0], {r.fd});
    std::vector<std::string> reports;
    auto e = Orb::make<Endpoint>(Orb::NboAttrLog::sharedMemoryTake(sv[1], "test", 0));
    e->reporterIs([&](std::string const& s) { reports.push_back(s); });
    r.counter(c.offset) = c.value;
    auto w = Orb::make<Widget>("w");
    e->mount(w);
    for (int i = 0; i < 10 && e->isOpen(); ++i) e->flush(), e->receive();
    EXPECT_FALSE(e->isOpen());
    EXPECT_EQ(e->closeReason(), c.reason);
    close(sv[0]);
  }
}

// Two processes through a served socket: the reader connecting with shared memory gets
// the whole widget (a label longer than a ring's worth of messages in one go would be,
// sent in pieces), and the server notices when it goes.
TEST(StreamSharedMemoryTest, ServedSocketCarriesTheStreamThroughSharedMemory) {
  Widget::_fwkType();
  std::string path = socketPath("shm");
  std::vector<std::string> reports;
  Orb::NboAttrLog::Driver d;
  d.reporterIs([&](std::string const& s) { reports.push_back(s); });
  Orb::NboAttrLog::ListenOptions lo;
  lo.sharedMemory = true;
  d.serve(path, lo);
  auto w = Orb::make<Widget>("w");
  w->countIs(42);
  std::string const label(3 << 20, 'q');
  w->labelIs(label);
  w->tagIs("x", 1);
  d.publish(w);
  Orb::NboAttrLog::EndpointOptions eo;
  eo.sharedMemory = true;
  pid_t reader = spawnReader(path, 42, label, eo);
  int status = 0;
  bool done = d.runUntil([&] { return waitpid(reader, &status, WNOHANG) == reader; }, 15000);
  ASSERT_TRUE(done);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  d.runUntil([&] { return d.endpoints().empty(); }, 2000);
  EXPECT_TRUE(d.endpoints().empty());
  std::string all;
  for (auto const& s : reports) all += s + "\n";
  EXPECT_NE(all.find("closed: peer closed"), std::string::npos) << all;
}

}  // namespace
