// How the entities' reflective interfaces hand out and take in values. Every value type
// T has a type object (ReflectType<T>::type()); wrapValue makes a reflective value over
// a copy through that type object's genericIf, and valueOf reads one back through the
// argument's voidPtrIs, so an argument of another type raises its own type error.
#pragma once

#include "Orb/GenericIf.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

// The builtin types (bool, int, unsigned int, double, Orb::String8).
template <class T>
struct ReflectType {
  static Orb::OrbType const* type() { return Orb::Builtin<T>::_fwkType(); }
};

// The Cli value types. Their wrappers hold a copy, answer voidPtrIs of the type and
// show the value's text form (Cli::valueToStrep, cli/values/Strep.h).
template <>
struct ReflectType<Config::Alias> {
  static Orb::OrbType const* type();
};
template <>
struct ReflectType<HistoryEventTableEntry> {
  static Orb::OrbType const* type();
};
template <>
struct ReflectType<HistoryEventTableIndex> {
  static Orb::OrbType const* type();
};

template <class T>
Orb::Ptr<Orb::GenericIf> wrapValue(T const& v, bool isConst) {
  return ReflectType<T>::type()->genericIf(&v, isConst);
}

template <class T>
T const& valueOf(Orb::GenericIf const& g) {
  return *static_cast<T const*>(g.voidPtrIs(ReflectType<T>::type()));
}

}  // namespace Cli
