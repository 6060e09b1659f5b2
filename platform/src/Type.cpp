/*
 * Keeps a process-wide table from full name to type object, supplies the default behaviour of type
 * objects, and makes those of the builtin value types. The first call of a builtin's _fwkType
 * makes its type object, sets its traits and enters it in the table, so typeNode cannot find that
 * object earlier. The base class answers wrapping requests with null; the builtin template
 * overrides the forms that start from a raw value or a text. One mutex guards the table for
 * registration and lookup alike.
 */
#include "Orb/Type.h"

#include <limits>
#include <map>
#include <mutex>
#include <type_traits>

#include "Orb/Assert.h"
#include "Orb/Entity.h"
#include "Orb/GenericIf.h"
#include "Orb/Strep.h"

namespace Orb {

namespace {

// Never destroyed: type objects outlive every static destructor that might look one up.
struct Catalogue {
  std::mutex lock;
  std::map<String8, Ptr<OrbType>> byName;
};

// Made on first use, so static initializers in other source files can register types whatever
// order they run in.
Catalogue& catalogue() {
  static Catalogue* const c = new Catalogue;
  return *c;
}

}  // namespace

// The descriptor receives this before any derived constructor has run, so OrbAttr's constructor
// cannot reach a derived override through it.
OrbType::OrbType(char const* shortName, void const*, OrbType const* base, std::uint32_t flags)
    : name_(shortName),
      base_(base),
      flags_(flags),
      attrDescriptor_(Ptr<OrbAttr>::adopt(
          new OrbAttr(this, name_, nullptr, nullptr, nullptr, OrbAttr::AttrFlags{}, 0))) {}

OrbType::~OrbType() = default;

Ptr<GenericIf> OrbType::genericIf(void const*, bool) const { return nullptr; }
// A literal nullptr matches this overload exactly instead of being ambiguous among the pointer
// ones. The call it forwards to is virtual: on the I32 type it gives a wrapper holding 0.
Ptr<GenericIf> OrbType::genericIf(std::nullptr_t, bool isConst) const {
  return genericIf(static_cast<void const*>(nullptr), isConst);
}
Ptr<GenericIf> OrbType::genericIf_(PtrInterface*, bool) const { return nullptr; }
Ptr<GenericIf> OrbType::genericIf(GenericIf const*, bool) const { return nullptr; }
Ptr<GenericIf> OrbType::genericIf(String8 const&, bool) const { return nullptr; }

// The wrapper comes from the object's own type, as fwkType reports it.
Ptr<GenericIf> OrbType::genericIf(Ptr<PtrInterface> const& obj, bool isConst) {
  if (!obj) return nullptr;
  OrbType const* t = obj->fwkType();
  return t ? t->genericIf_(obj.ptr(), isConst) : nullptr;
}

// A type is itself: with C based on B and B on A, C.isA(A) compares C, B, then A. A null t gives
// false.
bool OrbType::isA(OrbType const* t) const {
  for (OrbType const* p = this; p; p = p->base_)
    if (p == t) return true;
  return false;
}

Ptr<Entity> OrbType::newEntity(Name const&, Dir*) const { return Ptr<Entity>(); }

Ptr<Entity> OrbType::newEntity(Ptr<NboAttrLog::In> const&, PtrInterface::NotifieeConst::Orb_BitSet,
                               unsigned int, PtrInterface*) const {
  return Ptr<Entity>();
}

void OrbType::typeNodeIs(OrbType* type, String8 const& fullName) {
  ORB_ASSERT(type != nullptr);
  ORB_ASSERT(!fullName.empty());
  Catalogue& c = catalogue();
  std::lock_guard<std::mutex> g(c.lock);
  if (!type->fullName_.empty()) {
    auto old = c.byName.find(type->fullName_);
    // Another type may have taken the old name since, as the assignment below replaces any holder;
    // its entry must stay.
    if (old != c.byName.end() && old->second.ptr() == type) c.byName.erase(old);
  }
  c.byName[fullName] = Ptr<OrbType>(type);
  type->fullName_ = fullName;
}

OrbType const* OrbType::typeNode(String8 const& fullName) {
  Catalogue& c = catalogue();
  std::lock_guard<std::mutex> g(c.lock);
  auto it = c.byName.find(fullName);
  return it == c.byName.end() ? nullptr : it->second.ptr();
}

namespace {

// A whole text as a value of the builtin T; integers are read wide and range-checked.
template <class T>
T builtinFromText(String8 const& text, char const* typeName) {
  if constexpr (std::is_same_v<T, String8> || std::is_same_v<T, bool> ||
                std::is_same_v<T, double>) {
    return strepToValue(text, static_cast<T*>(nullptr));
  } else {
    // Thus "300" for U8 and "-1" for U32 throw instead of wrapping. T's limits must fit long long:
    // a 64-bit unsigned maximum would become -1 here and reject every value.
    long long const v = strepToValue(text, static_cast<long long*>(nullptr));
    if (v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        v > static_cast<long long>(std::numeric_limits<T>::max()))
      throwRangeException(format("%lld out of range for %s", v, typeName));
    return static_cast<T>(v);
  }
}

// The type object of a builtin value type: wraps values in GenericIfBuiltin<T>, from a
// copy or from a whole text in the value's text form (Orb/Strep.h).
template <class T>
class BuiltinType : public OrbType {
 public:
  explicit BuiltinType(char const* shortName) : OrbType(shortName, nullptr, nullptr, 0) {}
  using OrbType::genericIf;
  Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const override {
    if constexpr (std::is_pointer_v<T>) {
      return OrbType::genericIf(text, isConst);
    } else {
      return make<GenericIfBuiltin<T>>(this, builtinFromText<T>(text, name().c_str()), isConst);
    }
  }
  Ptr<GenericIf> genericIf(void const* p, bool isConst) const override {
    if constexpr (std::is_pointer_v<T>) {
      return OrbType::genericIf(p, isConst);  // a pointer has no text form, so no wrapper
    } else {
      // p must point to a T; null stands for a value-initialized one.
      return make<GenericIfBuiltin<T>>(this, p ? *static_cast<T const*>(p) : T(), isConst);
    }
  }
};

template <class T>
OrbType const* makeBuiltin(char const* shortName, char const* fullName) {
  auto* t = new BuiltinType<T>(shortName);
  t->isNondestructingIs(true);
  t->sizeIs(sizeof(T));
  t->isValueIs(true);
  t->hasGenericIfSupportIs(true);
  // Registered last, so a thread that finds the type by name sees its traits already set.
  OrbType::typeNodeIs(t, fullName);
  return t;
}

}  // namespace

template <>
OrbType const* Builtin<bool>::_fwkType() {
  // Initialized once even when threads race here, so the pointer identity that isA compares holds.
  static OrbType const* const type = makeBuiltin<bool>("bool", "bool");
  return type;
}
template <>
OrbType const* Builtin<int>::_fwkType() {
  static OrbType const* const type = makeBuiltin<int>("I32", "I32");
  return type;
}
template <>
OrbType const* Builtin<unsigned int>::_fwkType() {
  static OrbType const* const type = makeBuiltin<unsigned int>("U32", "U32");
  return type;
}
template <>
OrbType const* Builtin<unsigned char>::_fwkType() {
  static OrbType const* const type = makeBuiltin<unsigned char>("U8", "U8");
  return type;
}
template <>
OrbType const* Builtin<double>::_fwkType() {
  static OrbType const* const type = makeBuiltin<double>("F64", "F64");
  return type;
}
template <>
OrbType const* Builtin<String8>::_fwkType() {
  // typeNode finds this one under "Orb::String", not under its short name.
  static OrbType const* const type = makeBuiltin<String8>("String", "Orb::String");
  return type;
}
template <>
OrbType const* Builtin<void*>::_fwkType() {
  static OrbType const* const type = makeBuiltin<void*>("void*", "void*");
  return type;
}

}  // namespace Orb
