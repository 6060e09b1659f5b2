// The reflective base classes, through a small test-only entity and its interface: the
// dispatch rules the bases enforce, the error functions, values and lists, the
// interface's observers, deferred delivery through an activity, and iterator records.
#include "Orb/GenericIf.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Orb::AttributeId;
using Orb::GenericIf;
using Orb::Ptr;
using Orb::String8;
using Op = GenericIf::AttributeOp;

// One descriptor for the whole run, made on first use and not deleted. It is a different object
// from Builtin<int>'s type, and type errors from values wrapped with it say "int", not "I32".
Orb::OrbType const* intType() {
  static Orb::OrbType const* const t = new Orb::OrbType("int", nullptr, nullptr, 0);
  return t;
}
Orb::OrbType const* stringType() {
  static Orb::OrbType const* const t = new Orb::OrbType("String8", nullptr, nullptr, 0);
  return t;
}
// Wraps a copy of v under the test's own type, so code that unwraps it must ask with the same
// intType() pointer.
Ptr<GenericIf> wrap(int v, bool isConst = false) {
  return Orb::make<Orb::GenericIfBuiltin<int>>(intType(), v, isConst);
}
Ptr<GenericIf> wrap(String8 v, bool isConst = false) {
  return Orb::make<Orb::GenericIfBuiltin<String8>>(stringType(), v, isConst);
}

// The test entity: a level and named marks.
class Gauge : public Orb::Entity {
 public:
  using Orb::Entity::Entity;
  // Entity's descriptor is handed in when Gauge's is made; voidPtrIs on a Gauge interface is
  // expected to answer for both types.
  static Orb::OrbType const* _fwkType() {
    static Orb::OrbType const* const t = new Orb::OrbType("Gauge", nullptr, Entity::_fwkType(), 0);
    return t;
  }
  Orb::OrbType const* fwkType() const override { return _fwkType(); }
  // The reverse of GaugeIf::attributeId: the ids here must stay equal to kLevel and kMark there.
  // Ids it does not know go to the base, which names the framework's attributes.
  Orb::String8 attributeString(AttributeId id) const override {
    if (id == 258) return "level";
    if (id == 259) return "mark";
    return Entity::attributeString(id);
  }
  int level = 0;
  std::map<String8, int> marks;
};

// Goes up where GaugeIf allocates a map iterator (a new record or a clone) and down in
// attributeIterator_iterDel. It is back at 0 once every iterator record is gone, which shows that
// each was freed once.
int liveContainerIterators = 0;

// A reflective interface the way an entity type writes one: its own attributes, the
// reactors a companion notifiee would call, and deferred delivery.
class GaugeIf : public Orb::GenericIfEntity {
 public:
  static constexpr AttributeId kLevel = 258, kMark = 259;

  // The weak flag is set before the entity is attached, because attaching is the point where the
  // entity is counted or not.
  GaugeIf(Ptr<Gauge> const& g, bool isConst, bool weak = false) : GenericIfEntity(isConst) {
    isWeakReferenceIs(weak);
    notifierIs(g);
  }
  // The casts are unchecked and drop const, so protection of a const interface rests on the
  // isConst() test in attributeOp. The result is null when no entity is attached.
  Gauge* gauge() const { return const_cast<Gauge*>(static_cast<Gauge const*>(entity())); }

  Orb::OrbType const* type() const override { return Gauge::_fwkType(); }
  AttributeId attributeId(String8 name) const override {
    if (name == "level") return kLevel;
    if (name == "mark") return kMark;
    return GenericIfEntity::attributeId(name);
  }
  // Handles level here and leaves every other id, kMark included, to the base. The order of the
  // checks is part of the contract: const first, then the key, then the operation and its value.
  Ptr<GenericIf> attributeOp(Op const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override {
    // Must stay ahead of the id checks: a write through a const interface reports the const error
    // even when the id is unknown or a key was passed wrongly.
    if (op.isModifying() && isConst()) throwConstException("attempting to modify a const instance");
    if (op.attr == kLevel) {
      if (index) throwBadIndexAttrException("level");
      if (op.op == Op::kRead) return wrap(gauge()->level, isConst());
      if (op.op == Op::kWrite) {
        if (!value) throwTypeException("level");
        // voidPtrIs throws when the value is not of intType(), before the assignment, so a write
        // of the wrong type leaves level as it was and tells no observer.
        gauge()->level = *static_cast<int const*>(value->voidPtrIs(intType()));
        onLevel();
        return nullptr;
      }
      // Reached by every operation but read and write. The false picks the wording for the
      // attribute itself; true would speak of its iterators.
      throwOpNotSupportedException("level", op.op, false);
    }
    return GenericIfEntity::attributeOp(op, index, value);
  }
  // The clone is a second interface over the same Gauge, not a copy of the entity. The weak flag
  // is not passed on, so a clone counts the entity even when this interface does not.
  Ptr<GenericIf> clone() override { return Orb::make<GaugeIf>(Ptr<Gauge>(gauge()), isConst()); }
  Ptr<GenericIf const> clone() const override {
    return Orb::make<GaugeIf>(Ptr<Gauge>(gauge()), isConst());
  }

  // Reactors.
  void onLevel() {
    if (orbOnAttribute(kLevel, nullptr)) return;
    actsm();
    onAttribute(kLevel);
  }
  // The key is stored before the deferral check, since a deferred delivery has nothing else to
  // take it from. After marks x, y and z, lastMark is "z" and markPending is 2, which tells
  // handleNotification that one key no longer describes the change.
  void onMark(String8 key) {
    lastMark = key;
    if (orbOnAttribute(kMark, &markPending)) return;
    actsm();
    onAttribute(kMark, wrap(key, isConst()));
  }
  // Delivers what was deferred, by calling the reactors again. The pending id is taken and cleared
  // first; branches that hand over to the base put it back, because the base looks for it in the
  // same place.
  void handleNotification(Orb::ActivityConfig* cfg) override {
    AttributeId id = orbPendingAttribute();
    orbPendingAttributeIs(kNoPendingAttribute);
    Orb::ActivitySm* a = actsm();
    // Chooses the form of the mark notification from the pending byte: 0 sends nothing, 1 sends
    // the single key in lastMark, and 2 or more sends no key. With keyless set the byte does not
    // matter. It is cleared before the observers run, so one that throws leaves no old count
    // behind.
    auto deliverMark = [&](bool keyless) {
      unsigned char p = markPending;
      markPending = 0;
      if (keyless || p >= 2)
        onAttribute(kMark);
      else if (p == 1)
        onAttribute(kMark, wrap(lastMark, isConst()));
    };
    if (id == kLevel) {
      onLevel();
    } else if (id == kMark) {
      deliverMark(false);
    } else if (id == kAllAttributes || id == kAllAttributesKeyless) {
      orbPendingAttributeIs(id);
      // The base delivers its own attributes first, then this class does level and mark. That
      // order is fixed, whatever order the changes came in.
      GenericIfEntity::handleNotification(cfg);
      onLevel();
      // Called between two deliveries of one notification; a run that delivers both level and mark
      // is expected to raise the activity's redispatch count by exactly one.
      redispatch(a);
      deliverMark(id == kAllAttributesKeyless);
    } else {
      orbPendingAttributeIs(id);
      GenericIfEntity::handleNotification(cfg);
    }
  }
  // Keeps the id instead of acting on it, so that a test can see which attribute's delivery
  // failed.
  void onNotificationException(AttributeId id) override { exceptionIds.push_back(id); }

  // Iteration over the marks: the container iterator is a heap std::map iterator.
  using MarkIt = std::map<String8, int>::const_iterator;
  // Starts at the first mark. The new MarkIt belongs to the returned record, which gives it back
  // through attributeIterator_iterDel. It points into the live map, so erasing the mark it stands
  // on would invalidate it.
  AttributeIteratorConst attributeIteratorConst(AttributeId id) const override {
    if (id != kMark) return GenericIfEntity::attributeIteratorConst(id);
    ++liveContainerIterators;
    return AttributeIteratorConst(this, id, new MarkIt(gauge()->marks.begin()));
  }
  // Must be true before the key, the object or an increment is asked for: the methods below
  // dereference or advance the map iterator without testing for the end.
  bool attributeIterator_nonNull(AttributeIteratorConst const& it) const override {
    return *static_cast<MarkIt*>(it.iter()) != gauge()->marks.end();
  }
  void attributeIterator_iterInc(AttributeIteratorConst const& it) const override {
    ++*static_cast<MarkIt*>(it.iter());
  }
  // The key is const whatever the interface is, as a map key cannot be changed in place.
  Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const override {
    return wrap((*static_cast<MarkIt*>(it.iter()))->first, true);
  }
  // The value is a copy, so changing the wrapper does not change the map. Unlike the key, it takes
  // its constness from the interface.
  Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it) override {
    return wrap((*static_cast<MarkIt*>(it.iter()))->second, isConst());
  }
  // Used when a record is copied: the new heap iterator starts at the same mark and then moves on
  // its own.
  void* attributeIterator_iterClone(AttributeIteratorConst const& it) const override {
    ++liveContainerIterators;
    return new MarkIt(*static_cast<MarkIt*>(it.iter()));
  }
  // Frees the iterator object alone; the mark it stands on stays in the map.
  void attributeIterator_iterDel(AttributeIteratorConst const& it) const override {
    --liveContainerIterators;
    delete static_cast<MarkIt*>(it.iter());
  }

  String8 lastMark;
  unsigned char markPending = 0;
  std::vector<AttributeId> exceptionIds;
};

// Records what an interface tells its observers.
class Recorder : public GenericIf::NotifieeConst {
 public:
  explicit Recorder(std::string tag, std::vector<std::string>* log) : tag_(tag), log_(log) {
    isRegisteredNotifieeIs(true);
  }
  // Logs before calling the hook, so an observer whose hook throws still shows in the log.
  void onAttribute(AttributeId id) override {
    log_->push_back(tag_ + ":" + std::to_string(id));
    if (then) then(id);
  }
  // Adds the key, and its constness, to the entry: mark "k" from a const interface, heard by
  // observer c, reads c:259('k',const).
  void onAttribute(AttributeId id, Ptr<GenericIf const> const& key) override {
    log_->push_back(tag_ + ":" + std::to_string(id) + "(" + key->strRep().str() +
                    (key->isConst() ? ",const" : "") + ")");
    if (then) then(id);
  }
  std::function<void(AttributeId)> then;

 private:
  std::string tag_;
  std::vector<std::string>* log_;
};

// Returns a copy of the exception f throws, so its text and subject can be checked after the
// handler has ended. Other exception types pass through, and if f throws nothing the runtime_error
// fails the test.
template <class E, class F>
E caught(F const& f) {
  try {
    f();
  } catch (E const& e) {
    return e;
  }
  throw std::runtime_error("nothing thrown");
}

// Gives two interfaces over one Gauge: gi may modify, gc is const. They share the entity's values
// but not their observers or pending state. The gauge is declared first because the initializers
// of both interfaces use it.
class GenericIfTest : public testing::Test {
 protected:
  Ptr<Gauge> gauge = Orb::make<Gauge>("g");
  Ptr<GaugeIf> gi = Orb::make<GaugeIf>(gauge, false);
  Ptr<GaugeIf> gc = Orb::make<GaugeIf>(gauge, true);
  std::vector<std::string> log;

  Ptr<Recorder> observe(Ptr<GaugeIf> const& g, std::string tag) {
    auto r = Orb::make<Recorder>(tag, &log);
    r->notifierIs(g);
    return r;
  }
};

TEST(GenericIfAttributeOp, IdsFrom128To255Modify) {
  // 127 and 256 lie just outside the modifying range. In the next list 128 and 255 are its two
  // ends, and 200 shows that the range decides, not a list of known operations.
  for (std::uint32_t op : {0u, 1u, 2u, 3u, 127u, 256u, 257u, 262u, 267u})
    EXPECT_FALSE(Op(259, static_cast<Op::OpId>(op)).isModifying()) << op;
  for (std::uint32_t op : {128u, 129u, 130u, 131u, 200u, 255u})
    EXPECT_TRUE(Op(259, static_cast<Op::OpId>(op)).isModifying()) << op;
}

TEST(GenericIfErrors, KindsMessagesAndSubjects) {
  auto c = caught<Orb::ConstException>(
      [] { GenericIf::throwConstException("attempting to modify a const instance"); });
  EXPECT_STREQ(c.what(), "attempting to modify a const instance");
  auto b =
      caught<Orb::BadIndexAttrException>([] { GenericIf::throwBadIndexAttrException("prompt"); });
  EXPECT_STREQ(b.what(), "attribute prompt takes no key or index");
  EXPECT_EQ(b.subject(), "prompt");
  auto t = caught<Orb::TypeException>([] { GenericIf::throwTypeException("orb_index"); });
  EXPECT_STREQ(t.what(), "wrong type or missing value: orb_index");
  EXPECT_EQ(t.subject(), "orb_index");
  auto a = caught<Orb::UnknownArgException>(
      [] { GenericIf::throwUnknownArgException("createAliases"); });
  EXPECT_STREQ(a.what(), "too many arguments for createAliases");
  auto u = caught<Orb::UnknownAttrException>(
      [] { GenericIf::throwUnknownAttrException("HistoryEventCommandSource"); });
  EXPECT_STREQ(u.what(), "no such attribute: HistoryEventCommandSource");

  try {
    GenericIf::throwOpNotSupportedException("promptDefault", Op::kWrite, false);
  } catch (Orb::OpNotSupportedException const& e) {
    EXPECT_STREQ(e.what(), "operation 128 not supported by attribute promptDefault");
    EXPECT_EQ(e.subject(), "promptDefault");
    EXPECT_EQ(e.opId(), 128u);
    EXPECT_FALSE(e.viaIterator());
  }
  try {
    GenericIf::throwOpNotSupportedException("alias", Op::kDelete, true);
  } catch (Orb::GenericIfException const& e) {  // every kind is a GenericIfException
    EXPECT_STREQ(e.what(), "operation 129 not supported by iterators of attribute alias");
  }
}

TEST_F(GenericIfTest, OwnAttributesReadAndWriteThroughTheValueType) {
  EXPECT_EQ(gi->attributeId("level"), 258);
  gi->attributeOp(Op(258, Op::kWrite), nullptr, wrap(7));
  EXPECT_EQ(gauge->level, 7);
  Ptr<GenericIf> r = gc->attributeOp(Op(258, Op::kRead), nullptr, nullptr);
  // Written through gi and read through gc: both look at the same gauge.
  EXPECT_EQ(r->strRep(), "7");
  EXPECT_TRUE(r->isConst());  // a value read inherits the interface's isConst
  EXPECT_FALSE(gi->attributeOp(Op(258, Op::kRead), nullptr, nullptr)->isConst());

  auto t = caught<Orb::TypeException>(
      [&] { gi->attributeOp(Op(258, Op::kWrite), nullptr, wrap(String8("x"))); });
  EXPECT_EQ(t.subject(), "String8");  // the value's own type error
  EXPECT_EQ(gauge->level, 7);
}

TEST_F(GenericIfTest, ConstCheckComesBeforeEverything) {
  // One id of the entity's own, one of the framework and one unknown. Each call also passes a key,
  // which would be an error of its own if the const check did not come first.
  for (AttributeId id : {258, 6, 300}) {
    SCOPED_TRACE(id);
    auto e =
        caught<Orb::ConstException>([&] { gc->attributeOp(Op(id, Op::kWrite), wrap(1), wrap(2)); });
    EXPECT_STREQ(e.what(), "attempting to modify a const instance");
    // The base alone does it too, for callers that reach it directly.
    auto b = caught<Orb::ConstException>(
        [&] { gc->GenericIfEntity::attributeOp(Op(id, Op::kDelete), nullptr, nullptr); });
    EXPECT_STREQ(b.what(), "attempting to modify a const instance");
  }
  EXPECT_EQ(gauge->level, 0);
}

TEST_F(GenericIfTest, TheBaseNamesWhatItDoesNotKnow) {
  // Id 300 has no name, so the message falls back to the number. Id 5 below has a name but cannot
  // be read here, and the message uses that name.
  EXPECT_STREQ(caught<Orb::UnknownAttrException>([&] {
                 gi->attributeOp(Op(300, Op::kRead), nullptr, nullptr);
               }).what(),
               "no such attribute: 300");
  EXPECT_STREQ(caught<Orb::UnknownAttrException>([&] {
                 gi->attributeOp(Op(5, Op::kRead), nullptr, nullptr);
               }).what(),
               "no such attribute: zeroReferences");
  EXPECT_STREQ(caught<Orb::UnknownAttrException>([&] { gi->attributeId("nope"); }).what(),
               "no such attribute: nope");
  // Id 0 stands for the entity as a whole, so the message gives the type name, Gauge, in place of
  // an attribute name.
  EXPECT_STREQ(caught<Orb::OpNotSupportedException>([&] {
                 gi->attributeOp(Op(0, Op::kEqual), wrap(1), nullptr);
               }).what(),
               "operation 256 not supported by attribute Gauge");
  EXPECT_STREQ(caught<Orb::BadIndexAttrException>([&] {
                 gi->attributeOp(Op(258, Op::kRead), wrap(1), nullptr);
               }).what(),
               "attribute level takes no key or index");
  EXPECT_EQ(caught<Orb::UnknownAttrException>([&] { gi->attributeIteratorConst(6); }).subject(),
            "isNondestructing");
}

TEST_F(GenericIfTest, FrameworkAttributesOfEveryEntity) {
  EXPECT_EQ(gi->attributeId("name"), Orb::kNameAttrId);
  EXPECT_EQ(gi->attributeId("isNondestructing"), Orb::kIsNondestructingAttrId);
  EXPECT_EQ(gi->attributeId("orbHasAttrLogInterface"), Orb::kOrbHasAttrLogInterfaceAttrId);

  Ptr<GenericIf> name = gc->attributeOp(Op(1, Op::kRead), nullptr, nullptr);
  EXPECT_EQ(name->strRep(), "'g'");
  // Values the framework makes carry Builtin's descriptor, not the test's stringType().
  EXPECT_EQ(name->type(), Orb::Builtin<String8>::_fwkType());
  EXPECT_TRUE(name->isConst());
  EXPECT_EQ(gi->attributeOp(Op(154, Op::kRead), nullptr, nullptr)->strRep(), "False");

  bool yes = true;
  Ptr<GenericIf> t = Orb::Builtin<bool>::_fwkType()->genericIf(&yes, false);
  gi->attributeOp(Op(6, Op::kWrite), nullptr, t);
  EXPECT_TRUE(gauge->isNondestructing());
  EXPECT_EQ(gi->attributeOp(Op(6, Op::kRead), nullptr, nullptr)->strRep(), "True");
  // A wrapper made from a null pointer holds the default value, so this writes false over the true
  // set above.
  gi->attributeOp(Op(6, Op::kWrite), nullptr,
                  Orb::Builtin<bool>::_fwkType()->genericIf(nullptr, false));
  EXPECT_FALSE(gauge->isNondestructing());

  // The rules of every attribute: const first, then key, value, operation.
  EXPECT_THROW(gc->attributeOp(Op(6, Op::kWrite), nullptr, t), Orb::ConstException);
  EXPECT_STREQ(caught<Orb::BadIndexAttrException>([&] {
                 gi->attributeOp(Op(1, Op::kRead), wrap(1), nullptr);
               }).what(),
               "attribute name takes no key or index");
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              gi->attributeOp(Op(6, Op::kWrite), nullptr, nullptr);
            }).subject(),
            "isNondestructing");
  // The subject is "int", the type of the value passed, while the missing value above is reported
  // under the attribute's name.
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              gi->attributeOp(Op(6, Op::kWrite), nullptr, wrap(1));
            }).subject(),
            "int");
  EXPECT_FALSE(gauge->isNondestructing());
  // The name and id 154 can only be read. Here t is a bool, which is no fit for a name, yet the
  // refusal is about the operation: it is checked before the value's type.
  for (AttributeId id : {1, 154}) {
    auto e = caught<Orb::OpNotSupportedException>(
        [&] { gi->attributeOp(Op(id, Op::kWrite), nullptr, t); });
    EXPECT_EQ(e.opId(), 128u);
  }
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              Orb::make<GaugeIf>(nullptr, false)->attributeOp(Op(1, Op::kRead), nullptr, nullptr);
            }).subject(),
            "Gauge");
}

TEST(GenericIfValues, BuiltinTypesWrapCopiesOrTheirDefault) {
  int seven = 7;
  Ptr<GenericIf> v = Orb::Builtin<int>::_fwkType()->genericIf(&seven, true);
  seven = 8;
  // Still 7 although the variable is now 8, because genericIf copied the value.
  EXPECT_EQ(v->strRep(), "7");
  EXPECT_TRUE(v->isConst());
  EXPECT_EQ(v->type(), Orb::Builtin<int>::_fwkType());
  EXPECT_EQ(*static_cast<int const*>(v->voidPtrIs(Orb::Builtin<int>::_fwkType())), 7);
  // The type must match exactly: an int is not handed out as unsigned int, and the error names the
  // type held.
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              v->voidPtrIs(Orb::Builtin<unsigned int>::_fwkType());
            }).subject(),
            "I32");
  EXPECT_EQ(Orb::Builtin<String8>::_fwkType()->genericIf(nullptr, false)->strRep(), "''");
  EXPECT_EQ(Orb::Builtin<double>::_fwkType()->genericIf(nullptr, false)->strRep(), "0");
  EXPECT_EQ(Orb::Builtin<unsigned char>::_fwkType()->genericIf(nullptr, false)->strRep(), "0");
  // A raw pointer type and an entity type have no default value to wrap, so they give null, unlike
  // the types above.
  EXPECT_EQ(Orb::Builtin<void*>::_fwkType()->genericIf(nullptr, false), nullptr);
  EXPECT_EQ(Orb::Entity::_fwkType()->genericIf(nullptr, false), nullptr);
}

TEST_F(GenericIfTest, VoidPtrIsGivesTheEntityForItsTypesOnly) {
  // voidPtrIs returns an untyped address, so the gauge is converted to Entity const* first to
  // compare the address of that same base part.
  EXPECT_EQ(gi->voidPtrIs(Gauge::_fwkType()), static_cast<Orb::Entity const*>(gauge.ptr()));
  EXPECT_EQ(gi->voidPtrIs(Orb::Entity::_fwkType()), static_cast<Orb::Entity const*>(gauge.ptr()));
  // The counted form answers alike and leaves the type's count as it was.
  Orb::Ptr<Orb::OrbType const> counted(Gauge::_fwkType());
  // Read after counted has taken its own reference, so the comparison below covers just the
  // voidPtrIs call.
  auto const refs = counted->references();
  EXPECT_EQ(gi->voidPtrIs(counted), static_cast<Orb::Entity const*>(gauge.ptr()));
  EXPECT_EQ(counted->references(), refs);
  auto e = caught<Orb::TypeException>([&] { gi->voidPtrIs(intType()); });
  EXPECT_EQ(e.subject(), "Gauge");
  EXPECT_EQ(gi->obj().ptr(), gauge.ptr());
  EXPECT_EQ(gi->strRep(), Orb::valueToStrepOfRawPtr(gauge.ptr(), typeid(Orb::Entity)));

  // An interface over no entity: its type still answers, with no entity.
  auto none = Orb::make<GaugeIf>(nullptr, false);
  EXPECT_EQ(none->voidPtrIs(Gauge::_fwkType()), nullptr);
  EXPECT_EQ(none->strRep(), "None");
}

TEST_F(GenericIfTest, NotifierCountsTheEntityUnlessWeak) {
  // Already includes the fixture's own pointer and its two interfaces, hence the checks relative
  // to base.
  std::uint32_t base = gauge->references();
  {
    auto strong = Orb::make<GaugeIf>(gauge, false);
    EXPECT_EQ(gauge->references(), base + 1);
    auto weak = Orb::make<GaugeIf>(gauge, false, true);
    EXPECT_EQ(gauge->references(), base + 1);
    EXPECT_EQ(weak->obj().ptr(), gauge.ptr());
    auto other = Orb::make<Gauge>("h");
    weak->notifierIs(other);
    // The weak interface now points at other, yet the local Ptr is still its one reference.
    EXPECT_EQ(other->references(), 1u);
    EXPECT_EQ(gauge->references(), base + 1);
    // Something that is not an entity detaches.
    strong->notifierIs(GenericIf::List_::List_Is({}));
    EXPECT_EQ(strong->entity(), nullptr);
    EXPECT_EQ(gauge->references(), base);
    // other was declared after weak, so it is destroyed first, and weak holds no count to keep it
    // alive. Detaching here keeps weak from pointing at a released entity.
    weak->notifierIs(nullptr);
  }
  EXPECT_EQ(gauge->references(), base);

  // A weak interface never counts: releasing it leaves the entity's count alone.
  auto lone = Orb::make<Gauge>("lone");
  auto w = Orb::make<GaugeIf>(lone, false, true);
  EXPECT_EQ(lone->references(), 1u);
  w = nullptr;
  EXPECT_EQ(lone->references(), 1u);
}

TEST(GenericIfValues, BuiltinWrapperHoldsACopy) {
  auto v = Orb::make<Orb::GenericIfBuiltin<String8>>(stringType(), String8("a'b"), true);
  EXPECT_EQ(*static_cast<String8 const*>(v->voidPtrIs(stringType())), String8("a'b"));
  EXPECT_EQ(caught<Orb::TypeException>([&] { v->voidPtrIs(intType()); }).subject(), "String8");
  // The representation is quoted, with the inner quote escaped: a'b becomes 'a\'b'.
  EXPECT_EQ(v->strRep(), "'a\\'b'");
  Ptr<GenericIf> c = v->clone();
  EXPECT_TRUE(c->isConst());
  // Changing the clone leaves the original at a'b, so the two do not share their value.
  static_cast<Orb::GenericIfBuiltin<String8>*>(c.ptr())->valIs("other");
  EXPECT_EQ(v->val(), String8("a'b"));
  EXPECT_EQ(wrap(-3)->strRep(), "-3");
}

TEST(GenericIfValues, ListHoldsValuesAndNulls) {
  auto l = GenericIf::List_::List_Is({wrap(5), wrap(String8("a")), nullptr});
  auto const* elems =
      static_cast<GenericIf::List_::Elements const*>(l->voidPtrIs(GenericIf::List_::_fwkType()));
  ASSERT_EQ(elems->size(), 3u);
  EXPECT_EQ((*elems)[0]->strRep(), "5");
  EXPECT_EQ((*elems)[2], nullptr);
  EXPECT_EQ(l->strRep(), "[5, 'a', None]");
  EXPECT_EQ(GenericIf::List_::List_Is({})->strRep(), "[]");
  EXPECT_STREQ(caught<Orb::TypeException>([&] { l->voidPtrIs(intType()); }).what(),
               "wrong type or missing value: Orb::GenericIf::List_");
  // A value of another type asked for a list gives its own type error.
  EXPECT_EQ(caught<Orb::TypeException>([&] {
              wrap(1)->voidPtrIs(GenericIf::List_::_fwkType());
            }).subject(),
            "int");
  Ptr<GenericIf> c = l->clone();
  EXPECT_EQ(c->strRep(), l->strRep());
  // A cloned list has its own wrapper but the same element objects: the pointers are equal, not
  // just the text.
  EXPECT_EQ(static_cast<GenericIf::List_*>(c.ptr())->elements()[0].ptr(), (*elems)[0].ptr());
}

TEST_F(GenericIfTest, ObserversHearChangesInOrderOfAttachment) {
  auto a = observe(gi, "a");
  auto b = observe(gi, "b");
  gi->onLevel();
  gi->onMark("k");
  // Each change goes to all observers before the next change is told, in the order they were
  // attached.
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "b:258", "a:259('k')", "b:259('k')"}));

  // The key carries the interface's isConst.
  auto c = observe(gc, "c");
  log.clear();
  gc->onMark("k");
  EXPECT_EQ(log, (std::vector<std::string>{"c:259('k',const)"}));

  // Off and on again: back at the end of the list.
  log.clear();
  a->hasNotificationActiveIs(false);
  gi->onLevel();
  a->hasNotificationActiveIs(true);
  gi->onLevel();
  // The first change reaches b alone. Switching a on again appends it, so the second change is
  // heard by b and then a.
  EXPECT_EQ(log, (std::vector<std::string>{"b:258", "b:258", "a:258"}));

  a->notifierIs(nullptr);
  // With a detached just b is left; c is attached to gc and is not in this list.
  EXPECT_EQ(gi->notifieeList().members(), 1u);
}

TEST_F(GenericIfTest, ObserverDispatchSurvivesChangesToTheList) {
  auto a = observe(gi, "a");
  auto b = observe(gi, "b");
  auto late = Orb::make<Recorder>("late", &log);
  a->then = [&](AttributeId) {
    b->notifierIs(nullptr);  // detached but alive: still called in this dispatch
    late->notifierIs(gi);    // attached meanwhile: not called in this dispatch
  };
  gi->onLevel();
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "b:258"}));

  // An observer's exception leaves the call; the observers after it are not told.
  log.clear();
  // The list is now a and late. One entry appears, the one a logged before its hook threw, and
  // late hears nothing.
  a->then = [](AttributeId) { throw Orb::RangeException("boom"); };
  EXPECT_THROW(gi->onLevel(), Orb::RangeException);
  EXPECT_EQ(log, (std::vector<std::string>{"a:258"}));
}

TEST_F(GenericIfTest, WithoutDeferralChangesAreDeliveredAtOnce) {
  auto a = observe(gi, "a");
  EXPECT_FALSE(gi->actsm()->isDeferring());
  EXPECT_EQ(gi->actsm(), Orb::ActivitySm::threadDefault());
  EXPECT_FALSE(gi->orbOnAttribute(258, nullptr));
  gi->onLevel();
  EXPECT_EQ(log, (std::vector<std::string>{"a:258"}));
  EXPECT_EQ(gi->orbPendingAttribute(), GenericIf::kNoPendingAttribute);
  EXPECT_FALSE(gi->isScheduled());
}

// Puts gi on an activity of its own that defers. gc stays on the thread's default activity, which
// delivers at once.
class GenericIfDeferTest : public GenericIfTest {
 protected:
  Ptr<Orb::ActivitySm> activity = Orb::make<Orb::ActivitySm>();
  void SetUp() override {
    gi->activityIs(activity);
    activity->isDeferringIs(true);
  }
};

TEST_F(GenericIfDeferTest, ADeferredChangeIsDeliveredByTheRun) {
  auto a = observe(gi, "a");
  gi->onLevel();
  gi->onLevel();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(gi->orbPendingAttribute(), 258);
  EXPECT_EQ(activity->scheduled(), 1u);  // scheduled once

  // The activity is still deferring during the run. Two changes of level were merged into one
  // pending id, so one item runs and one entry is logged.
  EXPECT_EQ(activity->run(), 1u);  // the delivery's own reactor call does not defer again
  EXPECT_EQ(log, (std::vector<std::string>{"a:258"}));
  EXPECT_EQ(gi->orbPendingAttribute(), 0);
  EXPECT_EQ(activity->scheduled(), 0u);
}

TEST_F(GenericIfDeferTest, PendingByteSaysWhetherTheLastKeyIsTheOne) {
  auto a = observe(gi, "a");
  gi->onMark("x");
  EXPECT_EQ(gi->markPending, 1);
  activity->isDeferringIs(false);
  activity->run();
  EXPECT_EQ(log, (std::vector<std::string>{"a:259('x')"}));
  EXPECT_EQ(gi->markPending, 0);

  log.clear();
  activity->isDeferringIs(true);
  gi->onMark("x");
  gi->onMark("y");
  gi->onMark("z");
  // The marks x, y and z take the byte through 1, 2 and 2. Two already means that a single key
  // would hide other changes, so the delivery carries none.
  EXPECT_EQ(gi->markPending, 2);  // counts no higher
  activity->isDeferringIs(false);
  activity->run();
  EXPECT_EQ(log, (std::vector<std::string>{"a:259"}));
  EXPECT_EQ(gi->markPending, 0);
}

TEST_F(GenericIfDeferTest, SeveralAttributesPendingDeliverEveryReactor) {
  auto a = observe(gi, "a");
  gi->onMark("x");
  gi->onLevel();
  // The pending field holds one id, so a second, different attribute turns it into kAllAttributes.
  EXPECT_EQ(gi->orbPendingAttribute(), GenericIf::kAllAttributes);
  activity->isDeferringIs(false);
  std::uint64_t before = activity->redispatches();
  activity->run();
  // Mark changed first, but level is told first because handleNotification delivers in its own
  // fixed order. The mark still has its key, as just one was pending.
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "a:259('x')"}));
  EXPECT_EQ(activity->redispatches(), before + 1);

  // The keyless form delivers collections without a key whatever the byte says.
  log.clear();
  gi->markPending = 1;
  gi->orbPendingAttributeIs(GenericIf::kAllAttributesKeyless);
  // Called directly, outside a run. With the byte at 1 and lastMark still "x", the plain form
  // would have sent the key.
  gi->handleNotification(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "a:259"}));
  EXPECT_EQ(gi->orbPendingAttribute(), 0);
}

TEST_F(GenericIfDeferTest, DuringDeliveryOthersQueueAndTheInterfaceItselfTellsAtOnce) {
  auto other = Orb::make<GaugeIf>(gauge, false);
  other->activityIs(activity);
  auto a = observe(gi, "a");
  auto b = observe(other, "b");
  // The hook runs inside gi's delivery. Without the id test it would call itself without end,
  // since onMark tells a again at once with id 259.
  a->then = [&](AttributeId id) {
    if (id != 258) return;
    gi->onMark("now");
    other->onLevel();
  };
  gi->onLevel();
  // The run also takes the item added while it was running: gi was scheduled before it, other
  // during it.
  EXPECT_EQ(activity->run(), 2u);
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "a:259('now')", "b:258"}));
  EXPECT_EQ(activity->scheduled(), 0u);
  EXPECT_FALSE(gi->isDelivering());
}

TEST_F(GenericIfDeferTest, AFailedDeliveryGoesToTheInterfaceAndTheRunGoesOn) {
  auto other = Orb::make<GaugeIf>(gauge, false);
  other->activityIs(activity);
  auto a = observe(gi, "a");
  auto b = observe(other, "b");
  a->then = [](AttributeId) { throw Orb::RangeException("boom"); };
  gi->onLevel();
  other->onMark("m");
  activity->isDeferringIs(false);
  // A failed delivery counts as run. gi's exception goes to onNotificationException with id 258,
  // and other is still delivered after it.
  EXPECT_EQ(activity->run(), 2u);
  EXPECT_EQ(gi->exceptionIds, std::vector<AttributeId>{258});
  EXPECT_EQ(log, (std::vector<std::string>{"a:258", "b:259('m')"}));
}

TEST_F(GenericIfDeferTest, AnInterfaceReleasedWhileScheduledLeavesTheQueue) {
  auto other = Orb::make<GaugeIf>(gauge, false);
  other->activityIs(activity);
  other->onLevel();
  gi->onLevel();
  EXPECT_EQ(activity->scheduled(), 2u);
  other = nullptr;
  // Being scheduled does not keep an interface alive: dropping its last Ptr removes it from the
  // queue, from 2 items to 1.
  EXPECT_EQ(activity->scheduled(), 1u);
  EXPECT_EQ(activity->run(), 1u);
}

TEST_F(GenericIfTest, ZombieStateIsBit31AndLeavesTheCountAlone) {
  std::uint32_t refs = gi->references();
  gi->orbDoZombieReactors(true);
  EXPECT_TRUE(gi->orbMarkedForDeletion());
  EXPECT_NE(gi->referenceWord() & Orb::PtrInterface::kFrameworkBit, 0u);
  EXPECT_EQ(gi->references(), refs);
  // Setting the state twice is the same as setting it once: the bit is set, not toggled or added,
  // so a single false clears it.
  gi->orbDoZombieReactors(true);
  EXPECT_TRUE(gi->orbMarkedForDeletion());
  gi->orbDoZombieReactors(false);
  EXPECT_FALSE(gi->orbMarkedForDeletion());
  EXPECT_TRUE(gi->hasNotificationActive());
}

TEST_F(GenericIfTest, IteratorRecordsOwnTheirContainerIterator) {
  // Filled directly, past the reactors, so no observer is involved. The std::map gives the order
  // a, b, c.
  gauge->marks = {{"a", 1}, {"b", 2}, {"c", 3}};
  {
    std::vector<std::string> seen;
    for (auto it = gc->attributeIteratorConst(259); it.nonNull(); it.inc())
      seen.push_back(it.key()->strRep().str() + "=" + it.obj()->strRep().str() +
                     (it.obj()->isConst() ? "c" : ""));
    EXPECT_EQ(seen, (std::vector<std::string>{"'a'=1c", "'b'=2c", "'c'=3c"}));

    auto first = gi->attributeIteratorConst(259);
    first.inc();
    auto copy = first;  // an independent position
    copy.inc();
    EXPECT_EQ(first.key()->strRep(), "'b'");
    EXPECT_EQ(copy.key()->strRep(), "'c'");
    // One iterator for first and one for its copy. The move below hands the pointer over without
    // allocating, so the number stays 2 and the source then reports no position.
    EXPECT_EQ(liveContainerIterators, 2);
    GenericIf::AttributeIteratorConst moved = std::move(copy);
    EXPECT_EQ(liveContainerIterators, 2);
    EXPECT_EQ(moved.obj()->strRep(), "3");
    EXPECT_FALSE(copy.nonNull());
  }
  // The records left the scope above; the moved-from one had nothing left to free, so the count
  // ends at 0 and not below.
  EXPECT_EQ(liveContainerIterators, 0);
  EXPECT_EQ(gauge->marks.size(), 3u);  // destroying iterators removes nothing

  GenericIf::AttributeIteratorConst nothing;
  // A record made without an interface has nothing to ask, so it answers as finished and gives a
  // null key.
  EXPECT_FALSE(nothing.nonNull());
  EXPECT_EQ(nothing.key(), nullptr);
}

}  // namespace
