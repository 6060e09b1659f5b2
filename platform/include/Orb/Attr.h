// Attribute descriptors: what the framework knows of one attribute of a type (its name,
// id, value and key types, flag words and, for a function, its arguments).
//
// Every type object owns one descriptor of its own (OrbType::attrDescriptor()), which is
// the index of the type's attributes by name: attr(name) finds one, attrIs creates one
// (replacing an attribute of the same name), attrDel removes one. The order in which a
// type presents its attributes is its attribute queue (OrbType::attributeQ()), kept apart:
// an attribute is created in the descriptor and then appended to the queue.
//
// The flag words are the framework's: libraries that define attributes pass them through
// unchanged, and nothing in the framework reads single bits of them yet.
#pragma once

#include <cstdint>
#include <vector>

#include "Orb/LinkQueue.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Types.h"

namespace Orb {

class OrbType;

class OrbAttr : public VFPtrInterface {
 public:
  // Two 32-bit words, in memory order.
  struct AttrFlags {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    friend bool operator==(AttrFlags const&, AttrFlags const&) = default;
  };
  enum class OrbAttrIntrospectionFlags : std::uint32_t {};

  OrbAttr(OrbType const* owner, String8 name, OrbType const* valueType, OrbType const* keyType,
          OrbAttr const* base, AttrFlags flags, AttributeId id);
  ~OrbAttr() override;

  String8 const& name() const { return name_; }
  AttributeId id() const { return id_; }
  // The type whose descriptor holds this attribute.
  OrbType const* owner() const { return owner_; }
  OrbType const* valueType() const { return valueType_; }
  // Null for an attribute without a key.
  OrbType const* keyType() const { return keyType_; }
  // The attribute of a base type this one is the counterpart of (derivedAttr), or null.
  OrbAttr const* base() const { return base_.ptr(); }
  AttrFlags flags() const { return flags_; }
  OrbAttrIntrospectionFlags introspectionFlags() const { return introspectionFlags_; }
  void introspectionFlagsIs(OrbAttrIntrospectionFlags f) { introspectionFlags_ = f; }

  // A function's arguments: names and type names, appended in order.
  std::vector<String8> const& argNames() const { return argNames_; }
  std::vector<String8> const& argTypeNames() const { return argTypeNames_; }
  void argNameQEnq(String8 name) { argNames_.push_back(std::move(name)); }
  void argTypeQEnq(String8 typeName) { argTypeNames_.push_back(std::move(typeName)); }

  // The attributes held by this descriptor. attr: the one named name, or null.
  OrbAttr* attr(String8 const& name) const;
  std::size_t attrs() const { return children_.size(); }
  // Creates an attribute of this descriptor's owner, replacing any of the same name, and
  // returns it; the descriptor holds it.
  OrbAttr* attrIs(String8 name, OrbType const* valueType, OrbType const* keyType,
                  OrbAttr const* base, AttrFlags flags, AttributeId id);
  // Removes the attribute named name and returns it; null when there is none.
  Ptr<OrbAttr> attrDel(String8 const& name);

  // The counterpart of this attribute in derivedType: an attribute of the same name, id,
  // types, flags and arguments whose base() is this one, held by derivedType's
  // descriptor. Created on the first request, found there afterwards.
  OrbAttr* derivedAttr(OrbType* derivedType) const;

  LinkQueueLink<unsigned int, OrbAttr>& fwkAttributeQLink() { return attributeQLink_; }

 private:
  String8 name_;
  AttributeId id_;
  OrbType const* owner_;
  OrbType const* valueType_;
  OrbType const* keyType_;
  Ptr<OrbAttr const> base_;
  AttrFlags flags_;
  OrbAttrIntrospectionFlags introspectionFlags_{};
  std::vector<String8> argNames_;
  std::vector<String8> argTypeNames_;
  std::vector<Ptr<OrbAttr>> children_;
  LinkQueueLink<unsigned int, OrbAttr> attributeQLink_;
};

}  // namespace Orb
