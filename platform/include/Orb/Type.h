// Type objects: one per type, created on first use and never destroyed, and the
// catalogue that files them under their full names.
//
// A type object is built from its short name ("Config") and its base type; it learns the
// rest when its library registers it: instance size, kind (entity, value, enumeration),
// generic-interface support, constructor arguments, attributes (by name in its
// descriptor, in order in its attribute queue) and, for a value wrapping one member, that
// member (valAttr). A base type keeps the queue of the types derived from it.
//
// typeNodeIs(type, "Cli::Config") files a type under its full name; typeNode(name) finds
// it. A type has one full name: filing it again moves it, and filing another type under a
// taken name makes that type the one found (a library loaded anew brings new type
// objects). The catalogue is the one place here guarded by a lock, so that a lookup may
// run while another thread loads a library.
//
// Reflective interfaces come from the type objects too (genericIf_ and the genericIf
// forms): over an object, over a copy of a value, from an argument list or from a text.
// The base makes none and returns null; each library type overrides the forms it offers.
// Mind the overloads when calling genericIf: a char const* text selects the void const*
// form, so pass texts as String8.
//
// A type that makes entities overrides newEntity: by name, or from an attribute-log input
// that carries the constructor arguments. The base makes none and returns null, so a
// caller that looks a type up by name tells "cannot be created this way" from an entity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Orb/Attr.h"
#include "Orb/LinkQueue.h"
#include "Orb/Notifiee.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb {

class Dir;  // Orb/Dir.h: entities are placed in directories by their callers
class Entity;
namespace NboAttrLog {
class In;  // Orb/NboAttrLog.h
}
class GenericIf;

class OrbType : public VFPtrInterface {
 public:
  struct OrbAttributeQ {
    static LinkQueueLink<unsigned int, OrbAttr>& link(OrbAttr& a) { return a.fwkAttributeQLink(); }
  };
  struct DerivedTypeQ {
    static LinkQueueLink<unsigned int, OrbType>& link(OrbType& t) { return t.derivedTypeQLink_; }
  };
  using AttributeQueue = LinkQueue<OrbAttributeQ, unsigned int, OrbAttr>;
  using DerivedTypeQueue = LinkQueue<DerivedTypeQ, unsigned int, OrbType>;

  // Bits of flags(). The constructor takes the initial word (zero for every library type).
  static constexpr std::uint32_t kIsEntity = 0x1;
  static constexpr std::uint32_t kIsValue = 0x2;
  static constexpr std::uint32_t kIsEnumType = 0x4;
  static constexpr std::uint32_t kHasGenericIfSupport = 0x8;

  // (short name, reserved (null), base type or null, flags).
  OrbType(char const* shortName, void const* reserved, OrbType const* base, std::uint32_t flags);
  ~OrbType() override;

  String8 const& name() const { return name_; }
  OrbType const* base() const { return base_; }
  std::uint32_t flags() const { return flags_; }
  // True when this type is t or derives from it.
  bool isA(OrbType const* t) const;

  unsigned int size() const { return size_; }
  void sizeIs(unsigned int n) { size_ = n; }
  bool isEntity() const { return flags_ & kIsEntity; }
  void isEntityIs(bool b) { flagIs(kIsEntity, b); }
  bool isValue() const { return flags_ & kIsValue; }
  void isValueIs(bool b) { flagIs(kIsValue, b); }
  bool isEnumType() const { return flags_ & kIsEnumType; }
  void isEnumTypeIs(bool b) { flagIs(kIsEnumType, b); }
  bool hasGenericIfSupport() const { return flags_ & kHasGenericIfSupport; }
  void hasGenericIfSupportIs(bool b) { flagIs(kHasGenericIfSupport, b); }

  // Constructor arguments, in order: names and type names ("Orb::Name", "U32").
  std::vector<String8> const& constructorArgNames() const { return ctorArgNames_; }
  std::vector<String8> const& constructorArgTypeNames() const { return ctorArgTypeNames_; }
  void constructorArgNameQEnq(String8 name) { ctorArgNames_.push_back(std::move(name)); }
  void constructorArgTypeQEnq(String8 typeName) {
    ctorArgTypeNames_.push_back(std::move(typeName));
  }

  // The type's own descriptor: its attributes by name (Orb/Attr.h).
  OrbAttr* attrDescriptor() { return attrDescriptor_.ptr(); }
  OrbAttr const* attrDescriptor() const { return attrDescriptor_.ptr(); }

  // The attributes in the order the type presents them. Requires of attributeQEnq: a is
  // in no attribute queue yet.
  AttributeQueue const& attributeQ() const { return attributeQ_; }
  void attributeQEnq(OrbAttr* a) { attributeQ_.enq(a); }

  // Types derived from this one, in the order they were created.
  DerivedTypeQueue const& derivedTypeQ() const { return derivedTypeQ_; }
  void derivedTypeQEnq(OrbType* t) { derivedTypeQ_.enq(t); }

  // For a value that wraps a single member (an enumeration, an index): that member.
  OrbAttr const* valAttr() const { return valAttr_.ptr(); }
  void valAttrIs(OrbAttr const* a) { valAttr_ = Ptr<OrbAttr const>(a); }

  // The name the type is filed under; its short name until it is filed.
  String8 const& fullTypeName() const { return fullName_.empty() ? name_ : fullName_; }

  // A new entity of this type named name, holding its only reference; null for a type
  // that makes no entities by name. dir is where the caller will place it: creating the
  // entity does not place it.
  virtual Ptr<Entity> newEntity(Name const& name, Dir* dir) const;
  // A new entity whose constructor arguments are read from in, in their registered order
  // (constructorArgNames()), consuming exactly those; null for a type that makes no
  // entities this way. options, the count and the context are the caller's bookkeeping
  // of the incoming entity and are not used to build it. A malformed or truncated input
  // throws the input's error and creates nothing.
  virtual Ptr<Entity> newEntity(Ptr<NboAttrLog::In> const& in,
                                PtrInterface::NotifieeConst::Orb_BitSet options, unsigned int,
                                PtrInterface* context) const;
  // A reflective value over a copy of the value at p (the type's default value when p is
  // null), with isConst. Only value types offer one: the base returns null.
  virtual Ptr<GenericIf> genericIf(void const* p, bool isConst) const;
  // The default value's: the void const* form with null.
  Ptr<GenericIf> genericIf(std::nullptr_t, bool isConst) const;
  // The reflective interface of the object p (converted to this type by a run-time type
  // test: an object of another type, or null, gives an interface over no object), with
  // isConst and notification on. The base makes none: null.
  virtual Ptr<GenericIf> genericIf_(PtrInterface* p, bool isConst) const;
  // A new object or value built from the reflective argument list `args` (an
  // Orb::GenericIf::List_), wrapped in its reflective interface. The base: null.
  virtual Ptr<GenericIf> genericIf(GenericIf const* args, bool isConst) const;
  // The value (or object reference) read from the whole of text, wrapped as the other
  // forms wrap it; the text reader's errors propagate and nothing is made. The base: null.
  virtual Ptr<GenericIf> genericIf(String8 const& text, bool isConst) const;
  // The reflective interface of obj through its own type object (obj->fwkType()); null
  // for a null obj.
  static Ptr<GenericIf> genericIf(Ptr<PtrInterface> const& obj, bool isConst);

  static void typeNodeIs(OrbType* type, String8 const& fullName);
  // The type filed under fullName, or null.
  static OrbType const* typeNode(String8 const& fullName);

 private:
  void flagIs(std::uint32_t bit, bool b) { flags_ = b ? flags_ | bit : flags_ & ~bit; }

  String8 name_;
  String8 fullName_;
  OrbType const* base_;
  std::uint32_t flags_;
  unsigned int size_ = 0;
  std::vector<String8> ctorArgNames_;
  std::vector<String8> ctorArgTypeNames_;
  Ptr<OrbAttr> attrDescriptor_;
  AttributeQueue attributeQ_;
  DerivedTypeQueue derivedTypeQ_;
  Ptr<OrbAttr const> valAttr_;
  LinkQueueLink<unsigned int, OrbType> derivedTypeQLink_;
};

// Type objects of the built-in value types, filed under their names: "bool", "I32",
// "U32", "U8", "F64", "Orb::String" (String8) and "void*". Only these are provided. Each
// but void*'s wraps a value in an Orb::GenericIfBuiltin (genericIf(void const*, bool)).
template <class T>
struct Builtin {
  static OrbType const* _fwkType();
};

template <>
OrbType const* Builtin<bool>::_fwkType();
template <>
OrbType const* Builtin<int>::_fwkType();
template <>
OrbType const* Builtin<unsigned int>::_fwkType();
template <>
OrbType const* Builtin<unsigned char>::_fwkType();
template <>
OrbType const* Builtin<double>::_fwkType();
template <>
OrbType const* Builtin<String8>::_fwkType();
template <>
OrbType const* Builtin<void*>::_fwkType();

}  // namespace Orb
