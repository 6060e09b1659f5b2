// The health entity of a connection, watched the way an operator's tool watches it:
// through its reflective interface, by attribute name, hearing each change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Orb/GenericIf.h"
#include "Orb/NboAttrLogConnection.h"
#include "Orb/NboAttrLogHealth.h"
#include "StreamTestEntity.h"

namespace {

using Orb::GenericIf;
using Orb::Ptr;
using Orb::NboAttrLog::Endpoint;
using Orb::NboAttrLog::NboAttrLogHealth;
using StreamTest::Widget;
using Op = GenericIf::AttributeOp;

unsigned readU32(Ptr<GenericIf> const& g, char const* name) {
  Ptr<GenericIf> v = g->attributeOp(Op(g->attributeId(name), Op::kRead), nullptr, nullptr);
  return *static_cast<unsigned const*>(v->voidPtrIs(Orb::Builtin<unsigned int>::_fwkType()));
}
Orb::String8 readText(Ptr<GenericIf> const& g, char const* name) {
  Ptr<GenericIf> v = g->attributeOp(Op(g->attributeId(name), Op::kRead), nullptr, nullptr);
  return *static_cast<Orb::String8 const*>(v->voidPtrIs(Orb::Builtin<Orb::String8>::_fwkType()));
}
bool readBool(Ptr<GenericIf> const& g, char const* name) {
  Ptr<GenericIf> v = g->attributeOp(Op(g->attributeId(name), Op::kRead), nullptr, nullptr);
  return *static_cast<bool const*>(v->voidPtrIs(Orb::Builtin<bool>::_fwkType()));
}

// Records dirtyKeys each time the interface says it changed.
struct Watcher : GenericIf::NotifieeConst {
  explicit Watcher(Ptr<GenericIf> g) : gif(std::move(g)) { isRegisteredNotifieeIs(true); }
  void onAttribute(Orb::AttributeId id) override {
    if (id == NboAttrLogHealth::kDirtyKeys) seen.push_back(readU32(gif, "dirtyKeys"));
    if (id == NboAttrLogHealth::kLastAbortOrDisconnect)
      reasons.push_back(readText(gif, "lastAbortOrDisconnect").str());
  }
  Ptr<GenericIf> gif;
  std::vector<unsigned> seen;
  std::vector<std::string> reasons;
};

TEST(NboAttrLogHealthTest, IsFiledAndReadableByName) {
  auto [a, b] = Endpoint::memoryPair(1 << 16);
  EXPECT_EQ(Orb::OrbType::typeNode("Orb::NboAttrLogHealth"), a->health()->fwkType());
  Ptr<GenericIf> g = Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(a->health()), true);
  ASSERT_NE(g, nullptr);
  for (Orb::AttributeId id = NboAttrLogHealth::kPeerUid; id <= NboAttrLogHealth::kLastAttr; ++id) {
    SCOPED_TRACE(id);
    Orb::String8 name = g->attributeString(id);
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(g->attributeId(name), id);
    EXPECT_NE(g->attributeOp(Op(id, Op::kRead), nullptr, nullptr), nullptr);
  }
  EXPECT_EQ(readU32(g, "freeBufferSpace"), a->out()->freeSpace());
  EXPECT_TRUE(readBool(g, "connected"));
  EXPECT_THROW(g->attributeOp(Op(NboAttrLogHealth::kDirtyKeys, Op::kWrite), nullptr, nullptr),
               Orb::GenericIfException);
}

// A reader that stops reading: the writer's dirty keys rise while its changes are
// deferred, and fall back to 0 once the reader catches up; its going away is recorded.
TEST(NboAttrLogHealthTest, ThrottledReaderFallsBehindAndCatchesUp) {
  Widget::_fwkType();
  Orb::NboAttrLog::EndpointOptions o;
  o.outCapacity = 40000;  // above one string piece: the widget sends its label whole
  auto [a, b] = Endpoint::memoryPair(512, o);
  a->reporterIs([](std::string const&) {});
  auto w = Orb::make<Widget>("w");
  a->mount(w);
  for (int i = 0; i < 1000 && (a->wantsWrite() || !a->demuxer()->flowOuts().empty()); ++i)
    a->step(), b->receive();
  auto watcher =
      Orb::make<Watcher>(Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(a->health()), true));
  watcher->notifierIs(watcher->gif);
  EXPECT_FALSE(readBool(watcher->gif, "snapshotInProgress"));

  for (int i = 0; i < 2000; ++i) {
    w->tagIs(Orb::String8("k" + std::to_string(i % 40)), i);
    a->step();  // b does not read
  }
  unsigned peak = 0;
  for (unsigned v : watcher->seen) peak = std::max(peak, v);
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, 40u);  // one per key, however many changes
  EXPECT_GT(readU32(watcher->gif, "dirtyKeys"), 0u);

  for (int i = 0; i < 10000 && (a->wantsWrite() || !a->demuxer()->flowOuts().empty()); ++i)
    a->step(), b->receive();
  ASSERT_FALSE(watcher->seen.empty());
  EXPECT_EQ(watcher->seen.back(), 0u);
  EXPECT_EQ(readU32(watcher->gif, "dirtyKeys"), 0u);
  EXPECT_EQ(dynamic_cast<Widget*>(b->copies().at(0).ptr())->tags(), w->tags());

  b->close("reader done");
  a->step();
  EXPECT_FALSE(readBool(watcher->gif, "connected"));
  ASSERT_FALSE(watcher->reasons.empty());
  EXPECT_EQ(watcher->reasons.back(), "peer closed");
}

// Published on its own connection, the writer's health reaches the reader as a copy that
// says what the writer says, changes as the backlog rises and falls, costs nothing while
// the connection is idle, and cannot be written by the reader.
TEST(NboAttrLogHealthTest, PublishedHealthReachesTheReaderAndDoesNotFeedItself) {
  Widget::_fwkType();
  Orb::NboAttrLog::EndpointOptions o;
  o.outCapacity = 40000;
  auto [a, b] = Endpoint::memoryPair(512, o);
  std::vector<std::string> reports;
  a->reporterIs([&](std::string const& r) { reports.push_back(r); });
  b->reporterIs([](std::string const&) {});
  a->publishHealth();
  a->publishHealth();  // once is enough
  auto w = Orb::make<Widget>("w");
  a->mount(w);
  auto pump = [&, a = a, b = b] {
    for (int i = 0; i < 10000 && (a->wantsWrite() || !a->demuxer()->flowOuts().empty() ||
                                  b->wantsWrite() || !b->demuxer()->flowOuts().empty());
         ++i)
      a->step(), b->step();
    for (int i = 0; i < 3; ++i) a->step(), b->step();
  };
  pump();
  ASSERT_EQ(b->copies().size(), 2u);
  auto* copy =
      dynamic_cast<NboAttrLogHealth*>(b->copy("Orb::NboAttrLogHealth", a->health()->name()).ptr());
  ASSERT_NE(copy, nullptr);
  Ptr<GenericIf> mine = Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(a->health()), true);
  Ptr<GenericIf> theirs = Orb::OrbType::genericIf(Ptr<Orb::PtrInterface>(copy), true);
  auto sameAsWriter = [&] {
    for (Orb::AttributeId id = NboAttrLogHealth::kPeerUid; id <= NboAttrLogHealth::kLastAttr;
         ++id) {
      SCOPED_TRACE(mine->attributeString(id).str());
      EXPECT_EQ(theirs->attributeOp(Op(id, Op::kRead), nullptr, nullptr)->strRep().str(),
                mine->attributeOp(Op(id, Op::kRead), nullptr, nullptr)->strRep().str());
    }
  };
  sameAsWriter();
  EXPECT_GT(a->health()->lastResyncTime(), 0);  // the widget's snapshot, not the health's
  EXPECT_FALSE(copy->snapshotInProgress());

  // Idle, the health's own messages change nothing it reports: no more are written.
  std::uint64_t const written = a->out()->messagesWritten();
  for (int i = 0; i < 50; ++i) a->step(), b->step();
  EXPECT_EQ(a->out()->messagesWritten(), written);
  // The widget's snapshot alone: orphan, two sync modes, count, label, tag markers.
  EXPECT_EQ(a->health()->messagesWritten(), 7);

  // A backlog the reader sees through its copy: dirty keys rise, then fall to 0.
  auto watcher = Orb::make<Watcher>(theirs);
  watcher->notifierIs(watcher->gif);
  for (int i = 0; i < 2000; ++i) {
    w->tagIs(Orb::String8("k" + std::to_string(i % 40)), i);
    a->step();  // b does not read
  }
  EXPECT_GT(a->health()->dirtyKeys(), 0u);
  pump();
  unsigned peak = 0;
  for (unsigned v : watcher->seen) peak = std::max(peak, v);
  EXPECT_GT(peak, 0u);
  ASSERT_FALSE(watcher->seen.empty());
  EXPECT_EQ(watcher->seen.back(), 0u);
  EXPECT_EQ(dynamic_cast<Widget*>(b->copy("StreamTest::Widget", Orb::Name("w")).ptr())->tags(),
            w->tags());
  sameAsWriter();

  // What the reader writes into its copy is refused by the writer.
  copy->dirtyKeysIs(99);
  pump();
  EXPECT_EQ(a->health()->dirtyKeys(), 0u);
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().find("is written by its own connection only"), std::string::npos)
      << reports.back();
}

}  // namespace
