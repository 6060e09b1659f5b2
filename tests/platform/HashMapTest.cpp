#include "Orb/HashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Keys whose hash a test can force, to build chains of equal hashes on purpose.
struct Key {
  Orb::String8 text;
  Key() = default;
  Key(char const* t) : text(t) {}
  Key(std::string const& t) : text(t) {}
  bool operator==(Key const& o) const { return text == o.text; }
  bool operator<(Key const& o) const { return text < o.text; }
};

// A key's entry must be set before that key goes into a map and stay unchanged while it is there,
// because the key's position in the chains depends on it.
std::map<std::string, std::uint32_t>& forcedHashes() {
  static std::map<std::string, std::uint32_t> m;
  return m;
}

// Sitting in Key's namespace, this overload is found by argument-dependent lookup even from
// templates declared earlier. A forced value stands for the already reversed hash, so it is
// compared as it is: 0x10000000 sorts before 0x80000000.
std::uint32_t hashMapKeyHash(Key const& k) {
  auto it = forcedHashes().find(k.text.str());
  return it != forcedHashes().end() ? it->second : Orb::hashMapKeyHash(k.text);
}

// Raised by a member's constructor and lowered by its destructor, so a reference leaked by a map,
// link or iterator shows up as a count above zero.
int liveMembers = 0;

// The link to the next member is stored in the member itself, so a member can be in only one chain
// at a time. Self lets the link be returned as the concrete member type.
template <class Self>
class MemberBase : public Orb::VFPtrInterface {
 public:
  explicit MemberBase(Key k) : key_(std::move(k)) { ++liveMembers; }
  ~MemberBase() override { --liveMembers; }
  Key const& fwkKey() const { return key_; }
  Self* fwkHmNext() const { return fwkHmNext_.get<Self>(); }

 private:
  // Never changed after construction: a linked member's place follows from its key, so a new key
  // would leave it in the wrong place.
  Key key_;

 public:
  Orb::HashMapLink fwkHmNext_;
};

// Every test runs with a member that is hashed on each use and one that keeps its hash.
class Member final : public MemberBase<Member> {
 public:
  using MemberBase::MemberBase;
};
class KeepingMember final : public MemberBase<KeepingMember> {
 public:
  using MemberBase::MemberBase;
  // This field is the only difference from Member, and the assertion below confirms that the map's
  // trait tells the two types apart by it.
  std::uint32_t fwkHmHash_ = 0;
};
// One that also has the walk's hook, which a walk may only call on a member the map
// holds: the hook reads the member, as a real one reads what the member points to.
class HookedMember final : public MemberBase<HookedMember> {
 public:
  using MemberBase::MemberBase;
  ~HookedMember() override { alive_ = false; }
  std::uint32_t fwkHmHash_ = 0;
  void fwkHmPrefetch() const { EXPECT_TRUE(alive_) << "hook called on a released member"; }

 private:
  bool alive_ = true;
};
static_assert(!Orb::HashMapHashCached<Member> && Orb::HashMapHashCached<KeepingMember>);
static_assert(Orb::HashMapPrefetched<HookedMember> && !Orb::HashMapPrefetched<KeepingMember>);

// The local reference ends on return, after which the map's own reference is what keeps the member
// alive.
template <class M>
void insert(Orb::HashMap<M, Key, bool>& m, Key const& k) {
  auto t = Orb::make<M>(k);
  m.newMember(t.ptr());
}

template <class M>
std::vector<std::string> order(Orb::HashMap<M, Key, bool> const& m) {
  std::vector<std::string> out;
  for (typename Orb::HashMap<M, Key, bool>::IteratorConst it(m); it; ++it)
    out.push_back(it->fwkKey().text.str());
  return out;
}

// The order every map must give: by (reversed hash, key).
std::vector<std::string> expectedOrder(std::vector<std::string> keys) {
  // Written without the map's code, so that it can serve as a check on it. The hash is already
  // reversed here, and the key decides only between equal hashes.
  std::sort(keys.begin(), keys.end(), [](std::string const& a, std::string const& b) {
    std::uint32_t ha = hashMapKeyHash(Key(a)), hb = hashMapKeyHash(Key(b));
    return ha != hb ? ha < hb : a < b;
  });
  return keys;
}

// A given seed yields the same keys on every run, since the standard fixes the output of mt19937.
// Duplicates are drawn again, so exactly n distinct keys come back.
std::vector<std::string> randomKeys(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> keys;
  std::map<std::string, bool> seen;
  while (keys.size() < n) {
    // Lengths run from 0 to 23, so the empty key can turn up too.
    std::string k(rng() % 24, 'a');
    for (char& c : k) c = static_cast<char>('a' + rng() % 26);
    if (seen.emplace(k, true).second) keys.push_back(k);
  }
  return keys;
}

template <class M>
class HashMapTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, when its local maps, iterators and references are gone,
  // so any member still counted was leaked.
  void TearDown() override {
    forcedHashes().clear();
    EXPECT_EQ(liveMembers, 0);
  }
};

struct MemberNames {
  template <class M>
  static std::string GetName(int) {
    return std::is_same_v<M, Member>          ? "Hashed"
           : std::is_same_v<M, KeepingMember> ? "Keeping"
                                              : "Hooked";
  }
};
using Members = ::testing::Types<Member, KeepingMember, HookedMember>;
TYPED_TEST_SUITE(HashMapTest, Members, MemberNames);

TEST(BitReverse, ReversesAllThirtyTwoBits) {
  struct Case {
    std::uint32_t in, out;
  } const cases[] = {{0, 0},
                     {1, 0x80000000u},
                     {0x80000000u, 1},
                     {0x12345678u, 0x1e6a2c48u},
                     {0xffffffffu, 0xffffffffu},
                     {0x0000ffffu, 0xffff0000u}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.in);
    // Reversal is its own inverse, so each pair is checked in both directions. For 0x12345678 the
    // hex digits swap ends and each is mirrored: the final 8 (1000) becomes the leading 1 (0001).
    EXPECT_EQ(Orb::bitReverse(c.in), c.out);
    EXPECT_EQ(Orb::bitReverse(c.out), c.in);
  }
}

// Chain order compares reversed hashes; the map compares the plain ones without
// reversing them.
TEST(BitReverse, ReversedLessOrdersAsTheReversedValues) {
  struct Case {
    std::uint32_t a, b;
  } const cases[] = {{0, 0},
                     {1, 0},
                     {0, 1},
                     {0x80000000u, 1},
                     {1, 0x80000000u},
                     {2, 1},
                     {3, 1},
                     {0xffffffffu, 0x7fffffffu},
                     {0x7fffffffu, 0xffffffffu},
                     {0x12345678u, 0x12345679u},
                     {6, 10}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
    EXPECT_EQ(Orb::reversedLess(c.a, c.b), Orb::bitReverse(c.a) < Orb::bitReverse(c.b));
  }
  std::mt19937 rng(6);
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t const a = rng(), b = i % 2 ? rng() : a ^ (1u << (i % 32));
    ASSERT_EQ(Orb::reversedLess(a, b), Orb::bitReverse(a) < Orb::bitReverse(b)) << a << " " << b;
  }
}

TYPED_TEST(HashMapTest, OrderDependsOnlyOnTheKeysAcrossGrowth) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(3000, 1);
  Map forward, backward;
  EXPECT_EQ(forward.buckets(), 1u);
  std::vector<std::string> sofar;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    insert(forward, Key(keys[i]));
    sofar.push_back(keys[i]);
    // i & (i + 1) is zero when i + 1 is a power of two: at i = 127 the map has just received its
    // 128th member, and 127 & 128 is 0. Checking after all 3000 insertions would repeat a full
    // walk and sort each time.
    if (i < 64 || (i & (i + 1)) == 0) {  // every step at first, then at each doubling
      SCOPED_TRACE(i);
      ASSERT_EQ(forward.auditErrors(), 0u);
      ASSERT_EQ(order(forward), expectedOrder(sofar));
    }
  }
  // The opposite arrival order must still end in the same sequence.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) insert(backward, Key(*it));
  EXPECT_GE(forward.buckets(), 2048u);
  // At most one member per bucket on average, which for 3000 members asks for more than the 2048
  // buckets above.
  EXPECT_LE(forward.members(), forward.buckets());
  EXPECT_EQ(forward.members(), 3000u);
  EXPECT_EQ(backward.auditErrors(), 0u);
  EXPECT_EQ(order(forward), expectedOrder(keys));
  EXPECT_EQ(order(backward), order(forward));
  for (std::string const& k : keys) ASSERT_TRUE(forward[Key(k)]) << k;
  // Random keys hold only the letters a to z, so a key with hyphens cannot be among them.
  EXPECT_EQ(forward[Key("not-a-key-of-the-map")], nullptr);
}

// The descriptor the compiled core works through: one per map type, answering for the
// member type's key and link.
TYPED_TEST(HashMapTest, DescriptorHashesComparesAndLinks) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  auto const* vt = m.orbVTable();
  EXPECT_EQ(vt, Map().orbVTable());
  auto a = Orb::make<TypeParam>(Key("a"));
  auto b = Orb::make<TypeParam>(Key("b"));
  insert(m, Key("a"));  // a member's kept hash is written when the map links it
  TypeParam* in = m[Key("a")];
  EXPECT_EQ(vt->hash(in), Orb::bitReverse(Orb::String8("a").hash()));
  Key const ka("a"), kb("b");
  EXPECT_FALSE(vt->keyEquals(&ka, b.ptr()));
  EXPECT_TRUE(vt->keyEquals(&kb, b.ptr()));
  EXPECT_TRUE(vt->keyLessThan(&ka, b.ptr()));
  EXPECT_FALSE(vt->keyLessThan(&kb, b.ptr()));
  // A null key orders before a member's key.
  EXPECT_TRUE(vt->keyLessThan(nullptr, a.ptr()));

  std::uint32_t const before = b->references();
  // The link owns a reference to its target: setting it adds one to b, and replacing it with null
  // gives that one back.
  vt->setNext(a.ptr(), b.ptr());
  EXPECT_EQ(a->fwkHmNext(), b.ptr());
  EXPECT_EQ(b->references(), before + 1);
  vt->setNext(a.ptr(), b.ptr());  // the same member: no second count
  EXPECT_EQ(b->references(), before + 1);
  vt->setNext(a.ptr(), nullptr);
  EXPECT_EQ(b->references(), before);
  EXPECT_EQ(a->fwkHmNext(), nullptr);
}

TYPED_TEST(HashMapTest, EqualHashesIterateInKeyOrder) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  for (char const* k : {"pear", "apple", "fig", "banana", "", "zz"})
    forcedHashes()[k] = 0x40000000u;
  for (char const* k : {"pear", "apple", "fig", "banana", "", "zz"}) insert(m, Key(k));
  for (char const* k : {"x", "y", "w"}) insert(m, Key(k));
  std::vector<std::string> got = order(m);
  std::vector<std::string> same;
  // The other three keys have their own hashes and may come before or after this group, so they
  // are filtered out before the group's order is compared.
  for (std::string const& k : got)
    if (hashMapKeyHash(Key(k)) == 0x40000000u) same.push_back(k);
  EXPECT_EQ(same, (std::vector<std::string>{"", "apple", "banana", "fig", "pear", "zz"}));
  EXPECT_EQ(got, expectedOrder(got));
  EXPECT_EQ(m.auditErrors(), 0u);
  for (char const* k : {"pear", "apple", "fig", "banana", "", "zz"}) EXPECT_TRUE(m[Key(k)]) << k;
}

// A long chain of equal hashes is released without recursing through it.
TYPED_TEST(HashMapTest, LongChainOfEqualHashes) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  std::vector<std::string> keys = randomKeys(3000, 2);
  // Growth cannot separate equal hashes, so all 3000 members stay in one chain and their order
  // rests on key comparison alone.
  for (std::string const& k : keys) forcedHashes()[k] = 7;
  for (std::string const& k : keys) insert(m, Key(k));
  EXPECT_EQ(m.auditErrors(), 0u);
  EXPECT_EQ(order(m), expectedOrder(keys));
}

TYPED_TEST(HashMapTest, RemovingTheCurrentMemberThenAdvancingYieldsItsSuccessor) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(40, 3);
  std::vector<std::string> sorted = expectedOrder(keys);
  // First, middle and last position; after the last one, advancing must reach the end.
  for (std::size_t pos : {std::size_t(0), std::size_t(17), sorted.size() - 1}) {
    SCOPED_TRACE(pos);
    Map m;
    for (std::string const& k : keys) insert(m, Key(k));
    typename Map::Iterator it(m);
    for (std::size_t i = 0; i < pos; ++i) ++it;
    ASSERT_EQ(it->fwkKey().text.str(), sorted[pos]);
    // The raw pointer stays usable after the removal because the iterator still holds the member,
    // but only until the iterator advances.
    TypeParam* cur = it.ptr();
    ASSERT_TRUE(m.memberDel(cur));
    EXPECT_FALSE(m.memberDel(cur));  // no longer a member
    EXPECT_EQ(cur->fwkHmNext(), nullptr);
    EXPECT_EQ(m[cur->fwkKey()], nullptr);
    // The removed member's link is already null, so the advance cannot follow it to the successor.
    ++it;
    if (pos + 1 < sorted.size())
      EXPECT_EQ(it->fwkKey().text.str(), sorted[pos + 1]);
    else
      EXPECT_FALSE(it);
    EXPECT_EQ(m.auditErrors(), 0u);
  }
}

// Members removed just ahead of the walk, where it has already read their buckets' heads,
// are not visited, and each step lands on the next member still in the map.
TYPED_TEST(HashMapTest, RemovingMembersAheadOfTheWalk) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(400, 8);
  std::vector<std::string> const sorted = expectedOrder(keys);
  Map m;
  for (std::string const& k : keys) insert(m, Key(k));
  std::vector<std::string> visited;
  std::size_t pos = 0;
  for (typename Map::Iterator it(m); it; ++it) {
    visited.push_back(it->fwkKey().text.str());
    while (sorted[pos] != visited.back()) ++pos;
    // Every third step takes away the member two ahead and the one after it.
    if (visited.size() % 3 == 0)
      for (std::size_t ahead : {pos + 2, pos + 3})
        if (ahead < sorted.size())
          if (TypeParam* t = m[Key(sorted[ahead])]) m.memberDel(t);
  }
  std::vector<std::string> left;
  for (std::string const& k : sorted)
    if (m[Key(k)]) left.push_back(k);
  EXPECT_EQ(visited, left);
  EXPECT_LT(left.size(), sorted.size() * 3 / 4);
  EXPECT_EQ(m.auditErrors(), 0u);
}

TYPED_TEST(HashMapTest, InsertionDuringIterationIsSeenOnlyAfterThePosition) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(200, 4);
  std::vector<std::string> held(keys.begin(), keys.begin() + 20);
  std::vector<std::string> extra(keys.begin() + 20, keys.end());
  Map m;
  for (std::string const& k : held) insert(m, Key(k));
  typename Map::IteratorConst it(m);
  for (int i = 0; i < 10; ++i) ++it;
  Key const cur = it->fwkKey();
  std::uint32_t hc = hashMapKeyHash(cur);
  // The map's own ordering rule, strict, so the current key does not count as after itself.
  auto after = [&](std::string const& k) {
    std::uint32_t h = hashMapKeyHash(Key(k));
    return h != hc ? h > hc : Key(k).text > cur.text;
  };
  // Enough insertions to grow the map several times under the iterator.
  std::vector<std::string> visitedExpect, all = held;
  for (std::string const& k : extra) insert(m, Key(k)), all.push_back(k);
  EXPECT_GE(m.buckets(), 128u);
  for (std::string const& k : expectedOrder(all))
    if (after(k)) visitedExpect.push_back(k);
  std::vector<std::string> visited;
  // Advances first, because the current member was already reached before the insertions.
  for (++it; it; ++it) visited.push_back(it->fwkKey().text.str());
  EXPECT_EQ(visited, visitedExpect);
  EXPECT_LT(visited.size(), all.size() - 10);  // some extras sorted before: not visited
}

TYPED_TEST(HashMapTest, StartAtAKey) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  // "b", "d", "n" and "z" are never inserted. Starting at an absent key gives the first member
  // after it: "b" shares its hash with "a" and "c" and leads to "c", "d" at 0x20000000 leads to
  // "m" at 0x80000000, and "n" and "z" lie past every member.
  forcedHashes() = {{"a", 0x10000000u}, {"c", 0x10000000u}, {"m", 0x80000000u}, {"b", 0x10000000u},
                    {"d", 0x20000000u}, {"n", 0x90000000u}, {"z", 0xf0000000u}};
  for (char const* k : {"a", "c", "m"}) insert(m, Key(k));
  struct Case {
    char const* start;
    char const* expect;  // null: the end
  } const cases[] = {{"a", "a"}, {"b", "c"},     {"c", "c"},
                     {"d", "m"}, {"n", nullptr}, {"z", nullptr}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.start);
    typename Map::IteratorConst it(m, Key(c.start));
    if (c.expect) {
      ASSERT_TRUE(it);
      EXPECT_EQ(it->fwkKey().text.str(), c.expect);
      EXPECT_EQ(it.bucket(), static_cast<int>(m.bucketOf(hashMapKeyHash(it->fwkKey()))));
    } else {
      EXPECT_FALSE(it);
      EXPECT_EQ(it.bucket(), -1);
    }
  }
  // "b" falls between "a" and "c" in one chain; "d" finds "m" in a later bucket.
  ASSERT_EQ(m.buckets(), 4u);
  typename Map::IteratorConst it(m, Key("m"));
  ++it;
  EXPECT_FALSE(it);
}

// A const iterator made from a mutable one mid-walk goes on from the same place, over
// enough buckets for the walk's read-ahead to matter.
TYPED_TEST(HashMapTest, ConstIteratorFromAMutableOneWalksOn) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(600, 7);
  Map m;
  for (std::string const& k : keys) insert(m, Key(k));
  std::vector<std::string> const sorted = expectedOrder(keys);
  typename Map::Iterator it(m);
  for (int i = 0; i < 250; ++i) ++it;
  typename Map::IteratorConst c(it);
  std::vector<std::string> rest;
  for (; c; ++c) rest.push_back(c->fwkKey().text.str());
  EXPECT_EQ(rest, std::vector<std::string>(sorted.begin() + 250, sorted.end()));
}

TYPED_TEST(HashMapTest, HasBookmark) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  EXPECT_FALSE(typename Map::IteratorConst(m));
  EXPECT_FALSE(typename Map::IteratorConst(m).hasBookmark());
  insert(m, Key(""));
  typename Map::IteratorConst it(m);
  // The iterator is on a member although hasBookmark() is false, so the two tests are not
  // interchangeable.
  ASSERT_TRUE(it);
  EXPECT_FALSE(it.hasBookmark());  // the empty key is the default
  insert(m, Key("k"));
  typename Map::IteratorConst k(m, Key("k"));
  EXPECT_TRUE(k.hasBookmark());
}

TYPED_TEST(HashMapTest, MembersLiveWhileTheMapOrABookmarkHoldsThem) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  // Held by pointer so that the map can be destroyed before the test ends.
  auto m = std::make_unique<Map>();
  for (std::string const& k : randomKeys(100, 5)) insert(*m, Key(k));
  EXPECT_EQ(liveMembers, 100);
  typename Map::Iterator it(*m);
  TypeParam* first = it.ptr();
  m->memberDel(first);
  EXPECT_EQ(liveMembers, 100);  // the bookmark holds it
  ++it;
  EXPECT_EQ(liveMembers, 99);
  // Drops the iterator's reference first; otherwise the member it holds would outlive the map and
  // the count would stay at 1.
  it = typename Map::Iterator();
  m.reset();
  EXPECT_EQ(liveMembers, 0);
}

// Chains are sorted by reversed hash, and a walk for a key's place stops once it passes
// the key's hash: lookup must still find every key, equal hashes included.
TYPED_TEST(HashMapTest, LookupInOneChainOfCloseHashes) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  // Only "a", "c" and "d" are inserted. "b" and "e" share the hash of "c" and sort on either side
  // of it, "g" shares that of "a", "f" lies below the whole chain and "h" above it.
  forcedHashes() = {{"a", 0x10000001u}, {"b", 0x10000002u}, {"c", 0x10000002u}, {"d", 0x10000003u},
                    {"e", 0x10000002u}, {"f", 0x00000000u}, {"g", 0x10000001u}, {"h", 0x3fffffffu}};
  Map m;
  for (char const* k : {"d", "c", "a"}) insert(m, Key(k));
  ASSERT_EQ(m.buckets(), 4u);  // all in bucket 0
  struct Case {
    char const* key;
    bool present;
  } const cases[] = {{"a", true},  {"b", false}, {"c", true},  {"d", true},
                     {"e", false}, {"f", false}, {"g", false}, {"h", false}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.key);
    TypeParam* m1 = m[Key(c.key)];
    EXPECT_EQ(m1 != nullptr, c.present);
    if (m1) {
      EXPECT_EQ(m1->fwkKey().text, Orb::String8(c.key));
    }
  }
}

// The place a failed lookup found is where newMember would link the key: inserting
// there keeps the chain order, equal hashes included, and a present key's place is its
// member.
TYPED_TEST(HashMapTest, InsertionAtALookupsPlaceKeepsTheOrder) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  forcedHashes() = {{"a", 0x10000001u}, {"b", 0x10000002u}, {"c", 0x10000002u},
                    {"d", 0x10000003u}, {"e", 0x10000002u}, {"f", 0x00000000u},
                    {"g", 0x10000001u}, {"h", 0x3fffffffu}, {"i", 0x10000002u}};
  Map m;
  for (char const* k : {"d", "c", "a"}) insert(m, Key(k));
  std::vector<std::string> keys{"d", "c", "a"};
  for (char const* k : {"b", "e", "f", "g", "h", "i", "c"}) {
    SCOPED_TRACE(k);
    std::uint32_t const h = hashMapKeyHash(Key(k));
    // Looked up afresh for each key, since every insertion changes the chains. The hash passed
    // here and to newMemberAt must be that of the key being inserted.
    auto const place = m.place(Key(k), h);
    if (place.found) {
      EXPECT_EQ(place.found, m[Key(k)]);
      continue;
    }
    auto t = Orb::make<TypeParam>(Key(k));
    m.newMemberAt(place, t.ptr(), h);
    keys.push_back(k);
    EXPECT_EQ(m.auditErrors(), 0u);
    EXPECT_EQ(order(m), expectedOrder(keys));
  }
  // Three members at the start plus six new ones; the final "c" was already present and took the
  // branch above.
  EXPECT_EQ(m.members(), 9u);
}

// Insertion given the plain hash places members as insertion given the reversed one:
// the same places found, the same order, forced equal and close hashes included.
TYPED_TEST(HashMapTest, InsertionGivenThePlainHash) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  std::vector<std::string> keys = randomKeys(300, 9);
  for (std::size_t i = 0; i < 40; ++i) forcedHashes()[keys[i]] = 0x10000000u + (i % 3);
  Map reversed, plain;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    Key const k(keys[i]);
    std::uint32_t const h = hashMapKeyHash(k);
    Orb::HashMapPlain const p{Orb::bitReverse(h)};
    auto const place = plain.place(k, p);
    ASSERT_EQ(place.found, nullptr);
    ASSERT_EQ(place.link, plain.place(k, h).link);
    auto t = Orb::make<TypeParam>(k);
    if (i % 2)
      plain.newMemberAt(place, t.ptr(), p);
    else
      plain.newMember(t.ptr(), p);
    reversed.newMember(Orb::make<TypeParam>(k).ptr(), h);
    ASSERT_EQ(plain.place(k, p).found, t.ptr());
  }
  EXPECT_EQ(plain.auditErrors(), 0u);
  EXPECT_EQ(order(plain), expectedOrder(keys));
  EXPECT_EQ(order(plain), order(reversed));
}

// A member linked by adoptMemberAt is held by the map's count alone, the one it was made
// with: found like any other, and released at once when removed or when the map goes.
TYPED_TEST(HashMapTest, AnAdoptedMemberHasOnlyTheMapsCount) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  forcedHashes() = {{"b", 0x10000002u}, {"c", 0x10000002u}};
  {
    Map m;
    for (char const* k : {"a", "b", "c", "d"}) {
      SCOPED_TRACE(k);
      Key const key(k);
      Orb::HashMapPlain const p{Orb::bitReverse(hashMapKeyHash(key))};
      auto const place = m.place(key, p);
      ASSERT_EQ(place.found, nullptr);
      auto* t = new TypeParam(key);
      m.adoptMemberAt(place, t, p);
      EXPECT_EQ(m[key], t);
      EXPECT_EQ(t->references(), 1u);
    }
    EXPECT_EQ(m.auditErrors(), 0u);
    EXPECT_EQ(order(m), expectedOrder({"a", "b", "c", "d"}));
    ASSERT_TRUE(m.memberDel(m[Key("c")]));
    EXPECT_EQ(liveMembers, 3);
  }
  EXPECT_EQ(liveMembers, 0);
}

// The audit compares a kept hash with the key's, so a member changed behind the map's
// back is reported rather than silently misplaced.
TEST(HashMapKeptHash, AuditReportsAStaleKeptHash) {
  {
    Orb::HashMap<KeepingMember, Key, bool> m;
    for (char const* k : {"a", "b", "c"}) insert(m, Key(k));
    ASSERT_EQ(m.auditErrors(), 0u);
    KeepingMember* b = m[Key("b")];
    std::uint32_t const kept = b->fwkHmHash_;
    EXPECT_EQ(kept, Orb::bitReverse(hashMapKeyHash(Key("b"))));  // the plain hash
    b->fwkHmHash_ = kept ^ 1;
    EXPECT_GT(m.auditErrors(), 0u);
    b->fwkHmHash_ = kept;
  }
  EXPECT_EQ(liveMembers, 0);
}

TYPED_TEST(HashMapTest, InsertingALinkedMemberAborts) {
  using Map = Orb::HashMap<TypeParam, Key, bool>;
  Map m;
  insert(m, Key("a"));
  insert(m, Key("b"));
  auto t = Orb::make<TypeParam>(Key("c"));
  // Linking by hand makes the new member look as if it were already in a chain.
  t->fwkHmNext_.set(m[Key("a")]);
  // The statement runs in a child process, so this process's map and member are unchanged by it.
  // The pattern includes the header's path and line number, so a message giving another position
  // does not match.
  EXPECT_DEATH(m.newMember(t.ptr()),
               "/usr/include/Orb/HashMap:333: .*: Assertion `t->fwkHmNext\\(\\) == 0' failed");
  t->fwkHmNext_.set(nullptr);
}

}  // namespace
