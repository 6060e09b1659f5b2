/*
 * Keeps child attributes in insertion order, finds them by linear name search and gives them their
 * parent's owner type. Adding a taken name replaces that child in its old position. A derived
 * type's copy of an attribute is made on first request and linked back through its base.
 */
#include "Orb/Attr.h"

#include <algorithm>

#include "Orb/Type.h"

namespace Orb {

OrbAttr::OrbAttr(OrbType const* owner, String8 name, OrbType const* valueType,
                 OrbType const* keyType, OrbAttr const* base, AttrFlags flags, AttributeId id)
    : name_(std::move(name)),
      id_(id),
      owner_(owner),
      valueType_(valueType),
      keyType_(keyType),
      base_(base),
      flags_(flags) {}

OrbAttr::~OrbAttr() = default;

OrbAttr* OrbAttr::attr(String8 const& name) const {
  for (Ptr<OrbAttr> const& a : children_)
    if (a->name() == name) return a.ptr();
  return nullptr;
}

OrbAttr* OrbAttr::attrIs(String8 name, OrbType const* valueType, OrbType const* keyType,
                         OrbAttr const* base, AttrFlags flags, AttributeId id) {
  auto a = Ptr<OrbAttr>::adopt(new OrbAttr(owner_, name, valueType, keyType, base, flags, id));
  for (Ptr<OrbAttr>& c : children_) {
    if (c->name() == name) {
      // Drops the list's reference to the old attribute, so raw pointers to it obtained earlier
      // may no longer be valid.
      c = a;
      return a.ptr();
    }
  }
  children_.push_back(a);
  return a.ptr();
}

Ptr<OrbAttr> OrbAttr::attrDel(String8 const& name) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [&](Ptr<OrbAttr> const& a) { return a->name() == name; });
  if (it == children_.end()) return Ptr<OrbAttr>();
  // Moved out first, so the attribute outlives the erase.
  Ptr<OrbAttr> a = std::move(*it);
  children_.erase(it);
  return a;
}

OrbAttr* OrbAttr::derivedAttr(OrbType* derivedType) const {
  OrbAttr* d = derivedType->attrDescriptor();
  // A same-named attribute with another base does not count as the copy and is replaced below.
  if (OrbAttr* a = d->attr(name_); a && a->base() == this) return a;
  OrbAttr* a = d->attrIs(name_, valueType_, keyType_, this, flags_, id_);
  a->introspectionFlags_ = introspectionFlags_;
  a->argNames_ = argNames_;
  a->argTypeNames_ = argTypeNames_;
  return a;
}

}  // namespace Orb
