// Type objects, the catalogue, attribute descriptors, link queues and the introspection
// reactor, down to a registration shaped like the one a library runs when it is loaded.
#include "Orb/Type.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Orb/Entity.h"
#include "Orb/Introspection.h"
#include "Orb/LinkQueue.h"

namespace {

using Orb::OrbAttr;
using Orb::OrbType;
using Flags = OrbAttr::AttrFlags;
using Intro = OrbAttr::OrbAttrIntrospectionFlags;

// A new OrbType starts with one reference, and adopt takes that one over without adding another,
// so the returned Ptr is the only owner. Callers that pass a base keep it in a Ptr declared
// earlier, so it outlives the derived type.
Orb::Ptr<OrbType> newType(char const* name, OrbType const* base = nullptr) {
  return Orb::Ptr<OrbType>::adopt(new OrbType(name, nullptr, base, 0));
}

// Copies the names out in queue order, so a caller can compare order and content at once and the
// result does not depend on the type staying alive.
std::vector<std::string> queueNames(OrbType const& t) {
  std::vector<std::string> r;
  for (OrbType::AttributeQueue::IteratorConst it(t.attributeQ()); !it.done(); ++it)
    r.push_back(it->name().str());
  return r;
}

// ---- OrbType ---------------------------------------------------------------------------

TEST(OrbTypeTest, KeepsWhatItIsBuiltFromAndLearnsItsKind) {
  auto base = newType("Base");
  // 0x100 is a bit that none of the kind setters below may touch; the loop checks that it is still
  // there after each of them.
  auto t = Orb::Ptr<OrbType>::adopt(new OrbType("Derived", nullptr, base.ptr(), 0x100));
  EXPECT_EQ(t->name(), "Derived");
  EXPECT_EQ(t->base(), base.ptr());
  EXPECT_EQ(t->flags(), 0x100u);
  // isA holds for the type itself and for its base, but not downwards from base to derived.
  EXPECT_TRUE(t->isA(base.ptr()));
  EXPECT_TRUE(t->isA(t.ptr()));
  EXPECT_FALSE(base->isA(t.ptr()));

  // Pairs each setter with its getter as member pointers, so one loop can test every kind against
  // all the others.
  struct Kind {
    char const* name;
    void (OrbType::*set)(bool);
    bool (OrbType::*get)() const;
  };
  Kind const kinds[] = {
      {"entity", &OrbType::isEntityIs, &OrbType::isEntity},
      {"value", &OrbType::isValueIs, &OrbType::isValue},
      {"enumeration", &OrbType::isEnumTypeIs, &OrbType::isEnumType},
      {"generic interface", &OrbType::hasGenericIfSupportIs, &OrbType::hasGenericIfSupport},
  };
  // One kind is set at a time, and the other three getters must then answer false. If two kinds
  // shared a bit, setting one would show up in the other. Clearing it must bring the flags back to
  // exactly 0x100.
  for (Kind const& k : kinds) {
    SCOPED_TRACE(k.name);
    ((*t).*k.set)(true);
    EXPECT_TRUE(((*t).*k.get)());
    for (Kind const& other : kinds)
      if (&other != &k) {
        EXPECT_FALSE(((*t).*other.get)()) << other.name;
      }
    ((*t).*k.set)(false);
    EXPECT_FALSE(((*t).*k.get)());
    EXPECT_EQ(t->flags(), 0x100u);  // the bits given at construction stay
  }

  t->sizeIs(68);
  EXPECT_EQ(t->size(), 68u);
  // Names and type names go into two separate queues that are matched by position: entry 0 is
  // historyEventIndex with U32, entry 1 is historyEventTime with Orb::Seconds. Leaving out one
  // call of a pair would shift all later pairs.
  t->constructorArgNameQEnq("historyEventIndex");
  t->constructorArgTypeQEnq("U32");
  t->constructorArgNameQEnq("historyEventTime");
  t->constructorArgTypeQEnq("Orb::Seconds");
  EXPECT_EQ(t->constructorArgNames(),
            (std::vector<Orb::String8>{"historyEventIndex", "historyEventTime"}));
  EXPECT_EQ(t->constructorArgTypeNames(), (std::vector<Orb::String8>{"U32", "Orb::Seconds"}));
}

TEST(OrbTypeTest, NondestructingTypeSurvivesItsLastRelease) {
  // Held by a raw pointer, because the test gives up and takes back the creation reference by
  // hand.
  auto* t = new OrbType("Forever", nullptr, nullptr, 0);
  t->isNondestructingIs(true);
  EXPECT_TRUE(t->isNondestructing());
  t->referencesDec();  // the creation reference: would delete an ordinary object
  // Takes the count from zero back to one, which is the reference that adopt takes over at the
  // end.
  t->referencesInc();
  EXPECT_EQ(t->name(), "Forever");
  // Must be cleared before the last release; with the mark still set, dropping the final reference
  // would leave the object alive.
  t->isNondestructingIs(false);
  Orb::Ptr<OrbType>::adopt(t);  // released, and now destroyed
}

TEST(OrbTypeTest, DerivedTypesAreQueuedInOrderOfCreation) {
  auto base = newType("Base");
  auto a = newType("A", base.ptr());
  auto b = newType("B", base.ptr());
  // The types are entered by hand after they are built. The walk below must then give each exactly
  // once, compared by address.
  base->derivedTypeQEnq(a.ptr());
  base->derivedTypeQEnq(b.ptr());
  std::vector<OrbType const*> seen;
  for (OrbType::DerivedTypeQueue::IteratorConst it(base->derivedTypeQ()); !it.done(); ++it)
    seen.push_back(it.ptr());
  EXPECT_EQ(seen, (std::vector<OrbType const*>{a.ptr(), b.ptr()}));
  EXPECT_EQ(a->references(), 2u);  // the queue holds one
}

// ---- Catalogue -------------------------------------------------------------------------

TEST(CatalogueTest, FilesTypesUnderFullNames) {
  // The catalogue is reached through static functions, so what is filed here is visible to the
  // whole process. The TypeTest:: prefix keeps these names apart from those of other types.
  auto t = newType("Widget");
  EXPECT_EQ(t->fullTypeName(), "Widget");  // until filed
  EXPECT_EQ(OrbType::typeNode("TypeTest::Widget"), nullptr);

  OrbType::typeNodeIs(t.ptr(), "TypeTest::Widget");
  EXPECT_EQ(OrbType::typeNode("TypeTest::Widget"), t.ptr());
  EXPECT_EQ(t->fullTypeName(), "TypeTest::Widget");
  // Filing changes only the full name; the short name given at construction stays.
  EXPECT_EQ(t->name(), "Widget");

  OrbType::typeNodeIs(t.ptr(), "TypeTest::Widget");  // again: nothing changes
  EXPECT_EQ(OrbType::typeNode("TypeTest::Widget"), t.ptr());

  // Filed anew: found under the new name only.
  OrbType::typeNodeIs(t.ptr(), "TypeTest::Gadget");
  EXPECT_EQ(OrbType::typeNode("TypeTest::Gadget"), t.ptr());
  EXPECT_EQ(OrbType::typeNode("TypeTest::Widget"), nullptr);

  // A newer type under a taken name is the one found; the older keeps its name.
  auto u = newType("Gadget");
  // From here two types report the same full name, but a lookup gives only u. A type's
  // fullTypeName therefore does not prove that typeNode will lead back to that type.
  OrbType::typeNodeIs(u.ptr(), "TypeTest::Gadget");
  EXPECT_EQ(OrbType::typeNode("TypeTest::Gadget"), u.ptr());
  EXPECT_EQ(t->fullTypeName(), "TypeTest::Gadget");
  // A lookup needs the exact name: a trailing separator is not trimmed, and an unknown or empty
  // name gives null.
  EXPECT_EQ(OrbType::typeNode("TypeTest::Gadget::"), nullptr);
  EXPECT_EQ(OrbType::typeNode(""), nullptr);
}

TEST(CatalogueTest, BuiltinTypesAreValuesFiledUnderTheirNames) {
  struct Case {
    OrbType const* type;
    char const* fullName;
    unsigned size;
  };
  Case const cases[] = {
      {Orb::Builtin<bool>::_fwkType(), "bool", sizeof(bool)},
      {Orb::Builtin<int>::_fwkType(), "I32", sizeof(int)},
      {Orb::Builtin<unsigned int>::_fwkType(), "U32", sizeof(unsigned int)},
      {Orb::Builtin<unsigned char>::_fwkType(), "U8", sizeof(unsigned char)},
      {Orb::Builtin<double>::_fwkType(), "F64", sizeof(double)},
      {Orb::Builtin<Orb::String8>::_fwkType(), "Orb::String", sizeof(Orb::String8)},
      {Orb::Builtin<void*>::_fwkType(), "void*", sizeof(void*)},
  };
  // Repeated calls must give the same object, since types are compared by address throughout.
  EXPECT_EQ(Orb::Builtin<int>::_fwkType(), Orb::Builtin<int>::_fwkType());
  for (Case const& c : cases) {
    SCOPED_TRACE(c.fullName);
    ASSERT_NE(c.type, nullptr);
    EXPECT_EQ(OrbType::typeNode(c.fullName), c.type);
    EXPECT_EQ(c.type->fullTypeName(), c.fullName);
    EXPECT_EQ(c.type->size(), c.size);
    EXPECT_TRUE(c.type->isValue());
    EXPECT_FALSE(c.type->isEntity());
    EXPECT_TRUE(c.type->isNondestructing());
    // Compares every ordered pair, 7 times 6 or 42 checks, so no two C++ types can share one type
    // object.
    for (Case const& d : cases)
      if (&d != &c) {
        EXPECT_NE(d.type, c.type);
      }
  }
}

// The attributes every entity inherits, in queue order, agree with Entity::attributeString.
TEST(CatalogueTest, EntityTypeCarriesTheInheritedAttributes) {
  OrbType* e = Orb::Entity::_fwkType();
  EXPECT_EQ(e, Orb::Entity::_fwkType());
  EXPECT_EQ(OrbType::typeNode("Orb::Entity"), e);
  EXPECT_TRUE(e->isEntity());
  EXPECT_TRUE(e->isNondestructing());
  EXPECT_EQ(e->base(), nullptr);
  EXPECT_EQ(queueNames(*e),
            (std::vector<std::string>{"name", "zeroReferences", "orbNboAttrLogSaForMsgChannel"}));

  auto entity = Orb::make<Orb::Entity>("e");
  EXPECT_EQ(entity->fwkType(), e);
  // Goes round in both directions: the id leads to the name through the entity, and the name leads
  // to this same attribute object through the descriptor. An id changed on one side only fails
  // here.
  for (OrbType::AttributeQueue::IteratorConst it(e->attributeQ()); !it.done(); ++it) {
    SCOPED_TRACE(it->name().str());
    EXPECT_EQ(entity->attributeString(it->id()), it->name());
    EXPECT_EQ(e->attrDescriptor()->attr(it->name()), it.ptr());
    EXPECT_EQ(it->owner(), e);
  }
  OrbAttr const* sa = e->attrDescriptor()->attr("orbNboAttrLogSaForMsgChannel");
  // An ASSERT, because the lines after it dereference sa.
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->id(), Orb::kOrbNboAttrLogSaForMsgChannelAttrId);
  EXPECT_EQ(sa->valueType(), Orb::Builtin<void*>::_fwkType());
}

// ---- OrbAttr ---------------------------------------------------------------------------

TEST(OrbAttrTest, DescriptorCreatesFindsReplacesAndRemoves) {
  auto t = newType("Holder");
  // The descriptor is itself an OrbAttr owned by the type, and it serves as the container in which
  // the type's attributes are found by name.
  OrbAttr* d = t->attrDescriptor();
  EXPECT_EQ(d->owner(), t.ptr());
  EXPECT_EQ(d->attr("prompt"), nullptr);

  OrbType const* str = Orb::Builtin<Orb::String8>::_fwkType();
  OrbType const* u32 = Orb::Builtin<unsigned int>::_fwkType();
  // The two calls differ in the key type: prompt has none, while originalCmd is keyed by U32. The
  // flag words and ids are plain values that must come back unchanged.
  OrbAttr* prompt = d->attrIs("prompt", str, nullptr, nullptr, {0x220143, 0x1000400}, 259);
  OrbAttr* cmd = d->attrIs("originalCmd", str, u32, nullptr, {0x1a20107, 0x400}, 3);
  EXPECT_EQ(d->attrs(), 2u);
  EXPECT_EQ(d->attr("prompt"), prompt);
  EXPECT_EQ(prompt->owner(), t.ptr());
  EXPECT_EQ(prompt->id(), 259);
  EXPECT_EQ(prompt->valueType(), str);
  EXPECT_EQ(prompt->keyType(), nullptr);
  EXPECT_EQ(prompt->flags(), (Flags{0x220143, 0x1000400}));
  EXPECT_EQ(prompt->introspectionFlags(), Intro{0});
  EXPECT_EQ(cmd->keyType(), u32);

  // Using a taken name makes a new object instead of changing the old one, and the count stays at
  // 2. From here on prompt is only compared as an address and not dereferenced, since the
  // descriptor has let go of it.
  OrbAttr* again = d->attrIs("prompt", u32, nullptr, nullptr, {1, 2}, 300);
  EXPECT_NE(again, prompt);
  EXPECT_EQ(d->attr("prompt"), again);
  EXPECT_EQ(d->attrs(), 2u);

  // attrDel hands the descriptor's reference to the caller, which is why the count is 1 and the
  // attribute outlives its removal.
  Orb::Ptr<OrbAttr> removed = d->attrDel("prompt");
  EXPECT_EQ(removed.ptr(), again);
  EXPECT_EQ(removed->references(), 1u);  // only the caller holds it now
  EXPECT_EQ(d->attr("prompt"), nullptr);
  // Removing a name that is not there gives a null Ptr and leaves the other attributes alone.
  EXPECT_EQ(d->attrDel("prompt"), nullptr);
  EXPECT_EQ(d->attr("originalCmd"), cmd);
}

TEST(OrbAttrTest, DerivedAttrIsACounterpartMadeOnce) {
  auto base = newType("Base");
  auto derived = newType("Derived", base.ptr());
  OrbAttr* f = base->attrDescriptor()->attrIs("call", Orb::Builtin<void*>::_fwkType(), nullptr,
                                              nullptr, {0x20001, 0x400}, 258);
  // The arguments and introspection flags are set before derivedAttr is called, so the checks
  // below can show that the counterpart has them too.
  f->argNameQEnq("config");
  f->argTypeQEnq("Cli::Config");
  f->introspectionFlagsIs(Intro{8});

  // The first call makes the counterpart and enters it in the derived type's own descriptor,
  // linked back through base(). Later calls for the same type find that one, so asking again makes
  // no duplicate.
  OrbAttr* c = f->derivedAttr(derived.ptr());
  ASSERT_NE(c, f);
  EXPECT_EQ(c->base(), f);
  EXPECT_EQ(c->owner(), derived.ptr());
  EXPECT_EQ(c->name(), "call");
  EXPECT_EQ(c->id(), 258);
  EXPECT_EQ(c->valueType(), f->valueType());
  EXPECT_EQ(c->flags(), f->flags());
  EXPECT_EQ(c->introspectionFlags(), Intro{8});
  EXPECT_EQ(c->argNames(), f->argNames());
  EXPECT_EQ(c->argTypeNames(), f->argTypeNames());
  EXPECT_EQ(derived->attrDescriptor()->attr("call"), c);
  EXPECT_EQ(f->derivedAttr(derived.ptr()), c);
  EXPECT_EQ(base->attrDescriptor()->attr("call"), f);
}

// ---- LinkQueue -------------------------------------------------------------------------

struct Item : Orb::VFPtrInterface {
  explicit Item(int v) : value(v) {}
  int value;
  // The link is embedded in the item, so an item can be in only one queue at a time through it.
  Orb::LinkQueueLink<unsigned, Item> link;
  // Tells LinkQueue where in an Item its link is; the queue reaches the link only through this
  // function.
  struct Q {
    static Orb::LinkQueueLink<unsigned, Item>& link(Item& i) { return i.link; }
  };
};
using ItemQueue = Orb::LinkQueue<Item::Q, unsigned, Item>;

// Every test starts with values 1 to 6 in the queue, each item referenced once by items and once
// by q.
class LinkQueueTest : public ::testing::TestWithParam<unsigned> {
 public:
  // Queues whose keys start at the parameter, so some runs wrap past UINT_MAX.
  LinkQueueTest() : q(GetParam()) {
    for (int v = 1; v <= 6; ++v) {
      items.push_back(Orb::make<Item>(v));
      q.enq(items.back().ptr());
    }
  }
  // Follows head and next directly instead of using the iterator, so it checks the links by
  // themselves.
  std::vector<int> values() const {
    std::vector<int> r;
    for (Item* i = q.head(); i; i = ItemQueue::next(i)) r.push_back(i->value);
    return r;
  }
  // Values start at 1 and the vector at 0, hence the shift; v must lie between 1 and the number of
  // items.
  Item* item(int v) const { return items[v - 1].ptr(); }

  // Declared before q, so q is destroyed first and unlinks items that are still alive.
  std::vector<Orb::Ptr<Item>> items;
  ItemQueue q;
};

TEST_P(LinkQueueTest, EnqueuesInOrderWithIncreasingKeys) {
  EXPECT_EQ(values(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(q.members(), 6u);
  for (int v = 1; v <= 6; ++v) {
    // The sum is unsigned and wraps as the keys do: starting at UINT_MAX, item 1 has key UINT_MAX,
    // item 2 has 0 and item 6 has 4.
    EXPECT_EQ(ItemQueue::key(item(v)), GetParam() + unsigned(v - 1));
    EXPECT_EQ(item(v)->references(), 2u);
  }
  EXPECT_EQ(q.nextKey(), GetParam() + 6u);
  EXPECT_EQ(q.tail(), item(6));
}

TEST_P(LinkQueueTest, RemovalKeepsLinksCountsAndTail) {
  // Taken after the six enqueues of the constructor, so that only the changes made below are
  // counted.
  std::uint32_t changes = q.changeCount();
  EXPECT_TRUE(q.del(item(3)));
  EXPECT_FALSE(q.del(item(3)));
  EXPECT_EQ(item(3)->references(), 1u);
  EXPECT_TRUE(q.del(item(6)));
  // Removing the last member must move the tail back to the one before it, or the next enqueue
  // would link onto an item that has left.
  EXPECT_EQ(q.tail(), item(5));
  Orb::Ptr<Item> head = q.deq();
  EXPECT_EQ(head.ptr(), item(1));
  EXPECT_EQ(head->references(), 2u);  // items[0] and head; the queue let go
  EXPECT_EQ(values(), (std::vector<int>{2, 4, 5}));
  // Three changes took effect: two removals and one deq. The refused second removal of item 3 does
  // not count.
  EXPECT_EQ(q.changeCount(), changes + 3);
  EXPECT_FALSE(q.contains(item(1)));

  q.enq(item(3));  // a removed member may come back, with a fresh key
  // Six keys were handed out at the start, so the next is start + 6. Keys of removed members are
  // not used again, which keeps the queue sorted by key.
  EXPECT_EQ(ItemQueue::key(item(3)), GetParam() + 6u);
  EXPECT_EQ(values(), (std::vector<int>{2, 4, 5, 3}));

  // Drops the extra reference to item 1, so the last loop can expect exactly one reference for
  // every item.
  head = nullptr;
  q.deleteAll();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.head(), nullptr);
  EXPECT_EQ(q.tail(), nullptr);
  EXPECT_EQ(q.deq(), nullptr);
  for (auto const& i : items) EXPECT_EQ(i->references(), 1u);
}

// Each case changes the queue when the iterator stands on one member, then walks on.
TEST_P(LinkQueueTest, IteratorReseeksAfterChanges) {
  // The field at counts visited members from 1, and visited is the complete walk expected,
  // including what was seen before the change. The lambdas capture nothing so that they convert to
  // plain function pointers; they get the queue and the fixture as arguments.
  struct Case {
    char const* what;
    int at;
    void (*change)(ItemQueue&, LinkQueueTest const&);
    std::vector<int> visited;
  };
  Case const cases[] = {
      {"remove the current member",
       3,
       [](ItemQueue& q, LinkQueueTest const& t) { q.del(t.item(3)); },
       {1, 2, 3, 4, 5, 6}},
      {"remove members ahead",
       2,
       [](ItemQueue& q, LinkQueueTest const& t) {
         // Both are still ahead when the iterator stands on 2, so neither may be visited: the walk
         // goes on with 4 and then 6.
         q.del(t.item(3));
         q.del(t.item(5));
       },
       {1, 2, 4, 6}},
      {"remove members behind",
       4,
       [](ItemQueue& q, LinkQueueTest const& t) {
         q.del(t.item(1));
         q.del(t.item(2));
       },
       {1, 2, 3, 4, 5, 6}},
      {"remove current and everything before it",
       4,
       [](ItemQueue& q, LinkQueueTest const&) {
         while (q.head() && q.head()->value <= 4) q.deq();
       },
       {1, 2, 3, 4, 5, 6}},
      {"remove current and re-enqueue it",
       2,
       [](ItemQueue& q, LinkQueueTest const& t) {
         // Item 2 comes back with key start + 6 instead of its old start + 1. From its old
         // position the iterator moves on through 3, 4, 5 and 6, and then meets item 2 a second
         // time at the end.
         q.del(t.item(2));
         q.enq(t.item(2));
       },
       {1, 2, 3, 4, 5, 6, 2}},
      {"remove the last member while on it",
       6,
       [](ItemQueue& q, LinkQueueTest const& t) { q.del(t.item(6)); },
       {1, 2, 3, 4, 5, 6}},
      {"empty the queue", 3, [](ItemQueue& q, LinkQueueTest const&) { q.deleteAll(); }, {1, 2, 3}},
  };
  // An item has a single link, so it must leave q before it can join the local queue.
  q.deleteAll();
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new queue for each case; the one before has been destroyed by then and has let go of the
    // items.
    ItemQueue local(GetParam());
    for (auto const& i : items) local.enq(i.ptr());
    std::vector<int> seen;
    for (ItemQueue::IteratorConst it(local); !it.done(); ++it) {
      seen.push_back(it->value);
      // Runs after the value is recorded and before the iterator steps on, so the step starts from
      // a member that may already be gone. The size of seen equals at only once, so a member that
      // is enqueued again cannot start the change a second time.
      if (seen.size() == static_cast<std::size_t>(c.at)) c.change(local, *this);
    }
    EXPECT_EQ(seen, c.visited);
  }
}

TEST_P(LinkQueueTest, MemberEnqueuedDuringIterationIsVisited) {
  auto extra = Orb::make<Item>(7);
  std::vector<int> seen;
  for (ItemQueue::IteratorConst it(q); !it.done(); ++it) {
    seen.push_back(it->value);
    // Item 6 is still ahead at this point, so the new member joins behind it and is visited last.
    if (it->value == 5) q.enq(extra.ptr());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
}

// Starting at 0 the six keys do not wrap; at UINT_MAX - 2 they wrap between the third and fourth
// item, and at UINT_MAX right after the first.
INSTANTIATE_TEST_SUITE_P(Keys, LinkQueueTest, ::testing::Values(0u, UINT_MAX - 2, UINT_MAX));

TEST(LinkQueueKeyTest, SerialOrderAcrossTheWrap) {
  struct Case {
    unsigned a, b;
    bool notBelow;
  };
  // The results fit a test of whether a - b, taken modulo 2^32, is below 2^31. For 0 and UINT_MAX
  // the difference is 1, so 0 counts as later; the other way round it is UINT_MAX, so the answer
  // is false. The last row has the difference 0x80000001, just over half the range.
  Case const cases[] = {
      {5, 5, true},          {6, 5, true},           {4, 5, false},
      {0, UINT_MAX, true},   {UINT_MAX, 0, false},   {2, UINT_MAX - 1, true},
      {0x7fffffff, 0, true}, {0x80000000u, 1, true}, {1, 0x80000000u, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
    EXPECT_EQ(ItemQueue::keyNotBelow(c.a, c.b), c.notBelow);
  }
}

// ---- IntrospectionReactor --------------------------------------------------------------

TEST(IntrospectionReactorTest, GlobalIsOneNeverDestroyedObjectAndStartsInactive) {
  Orb::Ptr<Orb::IntrospectionReactor> r = Orb::IntrospectionReactor::global();
  ASSERT_TRUE(r);
  EXPECT_EQ(r, Orb::IntrospectionReactor::global());
  EXPECT_TRUE(r->isNondestructing());
  EXPECT_FALSE(r->isActive());
  // This state belongs to the whole process, so it is switched off again below; a test that
  // expects an inactive reactor would otherwise depend on the order of tests.
  r->isActiveIs(true);
  EXPECT_TRUE(Orb::IntrospectionReactor::global()->isActive());
  r->isActiveIs(false);
  EXPECT_FALSE(r->isActive());
}

// The types a library describes in this test: an entity with a nested value type, an
// enumeration-like value, and a function attribute defined by hand.
struct Library {
  // The order of the members matters: widget is built from base.ptr(), so base has to be
  // initialized first.
  Orb::Ptr<OrbType> base = newType("Node");
  Orb::Ptr<OrbType> widget = newType("Widget", base.ptr());
  Orb::Ptr<OrbType> part = newType("Part");
  Orb::Ptr<OrbType> level = newType("Level");

  Library() {
    OrbAttr* d = base->attrDescriptor();
    // attrIs makes the attribute and files it for lookup by name; attributeQEnq gives it its place
    // in the queue that describe() walks to find what is inherited.
    base->attributeQEnq(d->attrIs("name", Orb::Builtin<Orb::String8>::_fwkType(), nullptr, nullptr,
                                  {0x220001, 0x40000410}, 1));
    base->attributeQEnq(d->attrIs("zeroReferences", Orb::Builtin<bool>::_fwkType(), nullptr,
                                  nullptr, {0x2043, 0x1000000}, 5));
  }

  // The shape of a load-time registration: namespace, entity with inherited attributes,
  // nested value, own attributes, a value with its val attribute, a function.
  void describe(Orb::IntrospectionReactor& r) {
    // Every handleNameSpace and handleType opens a scope that one handleScopeExit must close. Part
    // is opened while Widget is still open and so becomes Lib::Widget::Part; Level is opened after
    // Widget is closed and becomes Lib::Level.
    r.handleNameSpace("Lib");
    r.handleType(widget.ptr(), base.ptr());
    widget->sizeIs(96);
    widget->isEntityIs(true);
    widget->hasGenericIfSupportIs(true);
    widget->constructorArgNameQEnq("name");
    widget->constructorArgTypeQEnq("Orb::Name");
    // Walks the base's queue while adding to the widget's, so the loop does not change what it
    // iterates over. Each inherited attribute gets a counterpart owned by Widget, and each
    // handleAttr is closed by its own context exit.
    for (OrbType::AttributeQueue::IteratorConst it(base->attributeQ()); !it.done(); ++it) {
      OrbAttr* a = it->derivedAttr(widget.ptr());
      widget->attributeQEnq(a);
      r.handleAttr(a);
      r.handleAttrContextExit();
    }
    {
      r.handleType(part.ptr(), nullptr);
      part->isValueIs(true);
      // Makes, queues and records the attribute in one call, and needs no handleAttrContextExit.
      // The run attribute below does the same steps by hand.
      r.defNoninstantiatingAttr(part.ptr(), "label", Orb::Builtin<Orb::String8>::_fwkType(),
                                nullptr, {0x220109, 0x40000400}, Intro{2}, 2);
      r.handleScopeExit();
    }
    r.defNoninstantiatingAttr(widget.ptr(), "isNondestructing", Orb::Builtin<bool>::_fwkType(),
                              nullptr, {0x2043, 0x1000000}, Intro{0}, 6);
    r.defNoninstantiatingAttr(widget.ptr(), "part", part.ptr(),
                              Orb::Builtin<Orb::String8>::_fwkType(), {0x1a20143, 0x1000400},
                              Intro{2}, 258);
    OrbAttr* d = widget->attrDescriptor();
    // Clears the name before it is defined. Here nothing is filed under it yet, so this does
    // nothing.
    d->attrDel("run");
    OrbAttr* run =
        d->attrIs("run", Orb::Builtin<void*>::_fwkType(), nullptr, nullptr, {0x20001, 0x400}, 259);
    // Arguments and introspection flags have to be in place before handleAttr, because the line it
    // records includes them.
    run->argNameQEnq("target");
    run->argTypeQEnq("Lib::Widget");
    run->argNameQEnq("count");
    run->argTypeQEnq("U32");
    run->introspectionFlagsIs(Intro{8});
    widget->attributeQEnq(run);
    r.handleAttr(run);
    r.handleAttrContextExit();
    r.handleScopeExit();

    r.handleType(level.ptr(), nullptr);
    level->isValueIs(true);
    level->isEnumTypeIs(true);
    OrbAttr* value =
        r.defNoninstantiatingAttr(level.ptr(), "value", Orb::Builtin<unsigned char>::_fwkType(),
                                  nullptr, {0x220109, 0x40000400}, Intro{2}, 2);
    // The lookup by name must give the same attribute that defNoninstantiatingAttr returned.
    level->valAttrIs(level->attrDescriptor()->attr("value"));
    EXPECT_EQ(level->valAttr(), value);
    r.handleScopeExit();
    r.handleScopeExit();
  }
};

TEST(IntrospectionReactorTest, RecordsARegistrationInOrderWithScopedNames) {
  Library lib;
  auto r = Orb::make<Orb::IntrospectionReactor>();
  r->isActiveIs(true);
  lib.describe(*r);

  // Optional parts appear only when present: base, key and args are left out when there are none.
  // Ids are decimal and flags hexadecimal. Node has no Lib:: prefix because it was only passed as
  // a base and never opened as a scope itself.
  std::vector<std::string> const expected = {
      "handleNameSpace Lib",
      "handleType Lib::Widget base Node",
      "handleAttr Lib::Widget name id 1 value Orb::String flags 0x220001 0x40000410 introspection "
      "0",
      "handleAttrContextExit Lib::Widget name",
      "handleAttr Lib::Widget zeroReferences id 5 value bool flags 0x2043 0x1000000 introspection "
      "0",
      "handleAttrContextExit Lib::Widget zeroReferences",
      "handleType Lib::Widget::Part",
      "defNoninstantiatingAttr Lib::Widget::Part label id 2 value Orb::String flags 0x220109 "
      "0x40000400 introspection 2",
      "handleScopeExit Lib::Widget::Part",
      "defNoninstantiatingAttr Lib::Widget isNondestructing id 6 value bool flags 0x2043 0x1000000 "
      "introspection 0",
      "defNoninstantiatingAttr Lib::Widget part id 258 value Lib::Widget::Part key Orb::String "
      "flags 0x1a20143 0x1000400 introspection 2",
      "handleAttr Lib::Widget run id 259 value void* flags 0x20001 0x400 introspection 8 args "
      "target:Lib::Widget count:U32",
      "handleAttrContextExit Lib::Widget run",
      "handleScopeExit Lib::Widget",
      "handleType Lib::Level",
      "defNoninstantiatingAttr Lib::Level value id 2 value U8 flags 0x220109 0x40000400 "
      "introspection 2",
      "handleScopeExit Lib::Level",
      "handleScopeExit Lib",
  };
  EXPECT_EQ(r->calls(), expected);
  // The scoped name can still be asked for after all scopes are closed.
  EXPECT_EQ(r->scopedName(lib.part.ptr()), "Lib::Widget::Part");

  // What the types hold afterwards.
  EXPECT_EQ(queueNames(*lib.widget), (std::vector<std::string>{"name", "zeroReferences",
                                                               "isNondestructing", "part", "run"}));
  EXPECT_EQ(lib.widget->attrDescriptor()->attr("name")->base(),
            lib.base->attrDescriptor()->attr("name"));
  EXPECT_EQ(lib.widget->attrDescriptor()->attr("part")->introspectionFlags(), Intro{2});
  EXPECT_EQ(queueNames(*lib.part), (std::vector<std::string>{"label"}));
  EXPECT_EQ(lib.widget->size(), 96u);
  EXPECT_TRUE(lib.level->isEnumType());

  r->callsDelAll();
  EXPECT_TRUE(r->calls().empty());
}

TEST(IntrospectionReactorTest, InactiveReactorStillRecordsWhatItIsTold) {
  // isActiveIs is not called here, yet both calls are recorded: the reactor does not filter by
  // that state.
  auto r = Orb::make<Orb::IntrospectionReactor>();
  r->handleNameSpace("Lib");
  r->handleScopeExit();
  EXPECT_EQ(r->calls(), (std::vector<std::string>{"handleNameSpace Lib", "handleScopeExit Lib"}));
}

TEST(IntrospectionReactorDeathTest, MisnestedScopesAreAssertions) {
  // EXPECT_DEATH runs the lambda in a child process, so the failed assertion ends only that
  // process and the test goes on.
  auto leave = [] {
    auto r = Orb::make<Orb::IntrospectionReactor>();
    r->handleScopeExit();
  };
  // The pattern matches the text printed by assert, including the member name scopes_, so renaming
  // that member or building with NDEBUG makes this test fail.
  EXPECT_DEATH(leave(), "Assertion `!scopes_.empty");
  auto exitAttr = [] {
    auto r = Orb::make<Orb::IntrospectionReactor>();
    r->handleAttrContextExit();
  };
  // No handleAttr came before, so there is no attribute context to leave.
  EXPECT_DEATH(exitAttr(), "Assertion `attrContext_");
}

}  // namespace
