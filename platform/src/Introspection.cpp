/*
 * Turns a walk over namespaces, types and attributes into a flat list of text lines. Namespace and
 * type handlers push a fully scoped name onto one stack and the scope exit pops it, while an
 * attribute handler opens a single attribute context that must be closed before the scope can be.
 * The names recorded for types along the way label owners, values and bases in later lines.
 */
#include "Orb/Introspection.h"

#include <algorithm>
#include <cstdio>

#include "Orb/Assert.h"

namespace Orb {

IntrospectionReactor::~IntrospectionReactor() = default;

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  // Built on the first call and never deleted; the language guarantees that concurrent first calls
  // run the lambda once.
  static IntrospectionReactor* const r = [] {
    auto* p = new IntrospectionReactor;
    p->isNondestructingIs(true);
    return p;
  }();
  return Ptr<IntrospectionReactor>(r);
}

void IntrospectionReactor::handleNameSpace(String8 const& name) {
  // The top entry is already fully scoped, so one join is enough at any depth: with "A::B" on top,
  // "C" becomes "A::B::C".
  std::string scoped = scopes_.empty() ? name.str() : scopes_.back().str() + "::" + name.str();
  scopes_.emplace_back(scoped);
  calls_.push_back("handleNameSpace " + scoped);
}

void IntrospectionReactor::handleType(OrbType* type, OrbType const* base) {
  ORB_ASSERT(type != nullptr);
  ORB_ASSERT(!attrContext_);
  std::string scoped =
      scopes_.empty() ? type->name().str() : scopes_.back().str() + "::" + type->name().str();
  scopes_.emplace_back(scoped);
  // Kept after the scope closes, so that later lines can still name this type by its scoped name.
  scopedNames_[type] = String8(scoped);
  std::string line = "handleType " + scoped;
  if (base) line += " base " + typeLabel(base);
  calls_.push_back(std::move(line));
}

OrbAttr* IntrospectionReactor::defNoninstantiatingAttr(
    OrbType* owner, String8 const& name, OrbType const* valueType, OrbType const* keyType,
    OrbAttr::AttrFlags flags, OrbAttr::OrbAttrIntrospectionFlags introspectionFlags,
    AttributeId id) {
  ORB_ASSERT(owner != nullptr);
  OrbAttr* a = owner->attrDescriptor()->attrIs(name, valueType, keyType, nullptr, flags, id);
  // Set before the line is written, because attrLine reads the flags back from the attribute.
  a->introspectionFlagsIs(introspectionFlags);
  owner->attributeQEnq(a);
  calls_.push_back(attrLine("defNoninstantiatingAttr", a));
  return a;
}

void IntrospectionReactor::handleAttr(OrbAttr const* attr) {
  ORB_ASSERT(attr != nullptr);
  ORB_ASSERT(!attrContext_);
  attrContext_ = Ptr<OrbAttr const>(attr);
  calls_.push_back(attrLine("handleAttr", attr));
}

void IntrospectionReactor::handleAttrContextExit() {
  ORB_ASSERT(attrContext_);
  calls_.push_back("handleAttrContextExit " + typeLabel(attrContext_->owner()) + " " +
                   attrContext_->name().str());
  attrContext_ = nullptr;
}

void IntrospectionReactor::handleScopeExit() {
  ORB_ASSERT(!scopes_.empty());
  ORB_ASSERT(!attrContext_);
  calls_.push_back("handleScopeExit " + scopes_.back().str());
  scopes_.pop_back();
}

String8 IntrospectionReactor::scopedName(OrbType const* type) const {
  auto it = scopedNames_.find(type);
  return it == scopedNames_.end() ? String8() : it->second;
}

std::string IntrospectionReactor::typeLabel(OrbType const* type) const {
  if (!type) return "-";
  auto it = scopedNames_.find(type);
  // A type that handleType has not seen is shown under its own full name.
  return (it == scopedNames_.end() ? type->fullTypeName() : it->second).str();
}

std::string IntrospectionReactor::attrLine(char const* call, OrbAttr const* a) const {
  char buf[96];
  std::string line = std::string(call) + " " + typeLabel(a->owner()) + " " + a->name().str();
  std::snprintf(buf, sizeof buf, " id %d value ", a->id());
  line += buf;
  line += typeLabel(a->valueType());
  if (a->keyType()) line += " key " + typeLabel(a->keyType());
  std::snprintf(buf, sizeof buf, " flags 0x%x 0x%x introspection %u", a->flags().first,
                a->flags().second, static_cast<unsigned>(a->introspectionFlags()));
  line += buf;
  if (!a->argNames().empty() || !a->argTypeNames().empty()) {
    line += " args";
    // The lists may differ in length and the missing half stays empty: names x, y with the one
    // type int give " x:int y:".
    std::size_t n = std::max(a->argNames().size(), a->argTypeNames().size());
    for (std::size_t i = 0; i < n; ++i) {
      line += " ";
      if (i < a->argNames().size()) line += a->argNames()[i].str();
      line += ":";
      if (i < a->argTypeNames().size()) line += a->argTypeNames()[i].str();
    }
  }
  return line;
}

}  // namespace Orb
