// The introspection reactor: the object a library describes its types to when it is
// loaded, so that tools can learn namespaces, types, attributes and functions.
//
// A library asks global() whether introspection is active and, if so, describes itself
// in nested scopes:
//
//   handleNameSpace("Cli")
//     handleType(config, entity)               scope "Cli::Config"
//       handleAttr(a) ... handleAttrContextExit()
//       handleType(alias, nullptr) ... handleScopeExit()   "Cli::Config::Alias"
//       defNoninstantiatingAttr(config, "prompt", ...)
//     handleScopeExit()
//   handleScopeExit()
//
// The reactor names every type it is told of by the scopes around it. It is off until
// someone switches it on (isActiveIs(true)); since it lives in liborb, a program can do so
// before it loads a library with dlopen. Whatever its state, it records every call it
// receives, in order, as one line each (calls(); the long ones wrapped here):
//
//   handleNameSpace Cli
//   handleType Cli::Config base Orb::Entity
//   handleType Cli::Config::Alias
//   defNoninstantiatingAttr Cli::Config prompt id 259 value Orb::String
//       flags 0x220143 0x1000400 introspection 2
//   handleAttr Cli::CHelpers createAliases id 259 value void*
//       flags 0x20001 0x400 introspection 8 args config:Cli::Config count:U32
//   handleAttrContextExit Cli::CHelpers createAliases
//   handleScopeExit Cli::Config
//
// An attribute line names its owner, then its name, id, value type, " key <type>" when it
// has a key type, both flag words, the introspection flags and " args name:type..." when
// it has arguments. Types are named by their scope when the reactor was told of them,
// else by their full name. Misuse (leaving a scope that is not open, nesting attribute
// contexts) is an assertion. One thread at a time: libraries register while loading.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Orb/Attr.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"
#include "Orb/Type.h"

namespace Orb {

class IntrospectionReactor : public VFPtrInterface {
 public:
  IntrospectionReactor() = default;
  ~IntrospectionReactor() override;

  // The process's reactor: never destroyed, inactive until switched on.
  static Ptr<IntrospectionReactor> global();

  bool isActive() const { return active_; }
  void isActiveIs(bool b) { active_ = b; }

  // Opens a namespace scope.
  void handleNameSpace(String8 const& name);
  // Opens the scope of type, derived from base (null for none).
  void handleType(OrbType* type, OrbType const* base);
  // Defines an attribute of owner: creates it in owner's descriptor (replacing one of the
  // same name), gives it the introspection flags and appends it to owner's attribute
  // queue. Returns it; owner's descriptor holds it.
  OrbAttr* defNoninstantiatingAttr(OrbType* owner, String8 const& name, OrbType const* valueType,
                                   OrbType const* keyType, OrbAttr::AttrFlags flags,
                                   OrbAttr::OrbAttrIntrospectionFlags introspectionFlags,
                                   AttributeId id);
  // Reports an attribute the library made itself; opens its context.
  void handleAttr(OrbAttr const* attr);
  void handleAttrContextExit();
  // Closes the innermost type or namespace scope.
  void handleScopeExit();

  std::vector<std::string> const& calls() const { return calls_; }
  // Forgets the recorded calls; open scopes and the names of types stay.
  void callsDelAll() { calls_.clear(); }
  // The scope name the reactor gave type ("Cli::Config::Alias"), or empty.
  String8 scopedName(OrbType const* type) const;

 private:
  std::string typeLabel(OrbType const* type) const;
  std::string attrLine(char const* call, OrbAttr const* a) const;

  bool active_ = false;
  std::vector<std::string> calls_;
  std::vector<String8> scopes_;  // qualified name of each open scope, innermost last
  std::map<OrbType const*, String8> scopedNames_;
  Ptr<OrbAttr const> attrContext_;
};

}  // namespace Orb
