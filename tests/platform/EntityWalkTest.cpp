// The entity walker: pre-order, entries in name order, the root first; its match queue;
// a filter that changes the tree; and a tree deeper than a call stack would allow.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Orb/EntityWalk.h"
#include "Orb/Exception.h"

namespace {

using Orb::Dir;
using Orb::Entity;
using Orb::Ptr;

// Records every entity offered, takes those whose name starts with `prefix`.
class Recorder : public Orb::EntityWalk {
 public:
  std::string prefix;
  std::vector<std::string> offered;
  std::function<void(Ptr<Entity> const&)> onOffer;

  bool doFilter(Ptr<Entity> const& e, unsigned int* take) override {
    offered.emplace_back(e->name().view());
    if (onOffer) onOffer(e);
    *take = e->name().view().starts_with(prefix) ? 1 : 0;
    return *take;
  }
};

std::vector<std::string> matchNames(Orb::EntityWalk const& w) {
  std::vector<std::string> out;
  for (auto it = w.matchIterator(); !it.done(); ++it) out.emplace_back((*it)->name().view());
  return out;
}

// /{ c, b/{ y, x }, a }  named so that creation order is not name order.
Ptr<Dir> smallTree() {
  auto root = Orb::dirFactory("root");
  root->entityIs(Orb::make<Entity>("c"));
  auto b = root->dirIs("b");
  b->entityIs(Orb::make<Entity>("y"));
  b->entityIs(Orb::make<Entity>("x"));
  root->entityIs(Orb::make<Entity>("a"));
  return root;
}

TEST(EntityWalkTest, OffersTheRootThenEachDirectoryBeforeItsEntriesInNameOrder) {
  auto w = Orb::make<Recorder>();
  w->rootIs(smallTree());
  w->handleRoot();
  EXPECT_EQ(w->offered, (std::vector<std::string>{"root", "a", "b", "x", "y", "c"}));
  EXPECT_EQ(matchNames(*w), w->offered);  // the empty prefix takes all
  EXPECT_EQ(w->matchDir(0), nullptr);
  EXPECT_EQ(w->matchDir(3)->path(), "/b");

  // Walking again starts from an empty queue; another selection walks the root alone.
  w->prefix = "x";
  w->offered.clear();
  w->handleRoot();
  EXPECT_EQ(matchNames(*w), std::vector<std::string>{"x"});
  w->attributeIs("somethingElse");
  w->offered.clear();
  w->handleRoot();
  EXPECT_EQ(w->offered, std::vector<std::string>{"root"});
}

TEST(EntityWalkTest, AFilterThatChangesTheTreeDoesNotDisturbTheWalk) {
  auto root = smallTree();
  auto w = Orb::make<Recorder>();
  w->rootIs(root);
  w->onOffer = [&](Ptr<Entity> const& e) {
    if (e->name() == "a") {
      root->entityDel("c");                                // already scheduled: still offered
      root->dirIs("b")->entityIs(Orb::make<Entity>("w"));  // b not reached yet: seen
    }
  };
  w->handleRoot();
  EXPECT_EQ(w->offered, (std::vector<std::string>{"root", "a", "b", "w", "x", "y", "c"}));
}

TEST(EntityWalkTest, MatchQueueOperations) {
  auto w = Orb::make<Orb::EntityWalk>();
  std::vector<Ptr<Entity>> e;
  for (char const* n : {"p", "q", "r", "s"}) e.push_back(Orb::make<Entity>(n));
  for (auto const& x : e) w->matchEnq(x);
  EXPECT_EQ(w->matchDeq(), e[0]);
  auto it = w->matchIterator();  // at q
  EXPECT_EQ(w->matchDel(it), e[1]);
  EXPECT_EQ(*it, e[2]);  // the same index, now the next match
  w->matchIs(0, e[0]);
  w->matchIs(2, e[1]);  // the length: appends
  EXPECT_EQ(matchNames(*w), (std::vector<std::string>{"p", "s", "q"}));
  EXPECT_EQ(w->matchDel(7u), nullptr);
  try {
    w->matchIs(9, e[0]);
    ADD_FAILURE() << "no error";
  } catch (Orb::RangeException const& x) {
    EXPECT_STREQ(x.what(), "outside of queue");
  }
  EXPECT_EQ(w->matches(), 3u);
}

TEST(EntityWalkTest, WalksATreeDeeperThanTheCallStackWouldAllow) {
  auto root = Orb::dirFactory("root");
  Ptr<Dir> d = root;
  constexpr int kDepth = 100000;
  for (int i = 0; i < kDepth; ++i) d = d->dirIs("d");
  d->entityIs(Orb::make<Entity>("bottom"));
  auto w = Orb::make<Recorder>();
  w->prefix = "bottom";
  w->rootIs(root);
  w->handleRoot();
  ASSERT_EQ(w->matches(), 1u);
  EXPECT_EQ(w->offered.size(), std::size_t{kDepth} + 2);
  // Releasing a chain this deep must not overflow the stack either.
  w = nullptr;
  d = nullptr;
  root = nullptr;
}

}  // namespace
