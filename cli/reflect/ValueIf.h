// How the reflective interfaces hand out and take in values. wrapValue makes a reflective
// value over a copy of a value through the value's type object (fwkTypeOf<T>,
// cli/entities/AttrDesc.h): Orb::Builtin<T> for the builtin types, the library's own
// wrappers (cli/reflect/ValueGenericIf.h) for its values and enumerations. valueOf reads
// one back through the argument's voidPtrIs, so an argument of another type raises its
// own type error.
#pragma once

#include "Orb/GenericIf.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "cli/entities/AttrDesc.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

template <class T>
Orb::Ptr<Orb::GenericIf> wrapValue(T const& v, bool isConst) {
  return fwkTypeOf<T>()->genericIf(static_cast<void const*>(&v), isConst);
}

template <class T>
T const& valueOf(Orb::GenericIf const& g) {
  return *static_cast<T const*>(g.voidPtrIs(fwkTypeOf<T>()));
}

}  // namespace Cli
