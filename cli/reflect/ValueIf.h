// How the entities' reflective interfaces hand out and take in values. wrapValue makes a
// reflective value over a copy of a value, answering voidPtrIs of the value's type object
// (fwkTypeOf<T>, cli/entities/AttrDesc.h); valueOf reads one back through the argument's
// voidPtrIs, so an argument of another type raises its own type error.
#pragma once

#include "Orb/GenericIf.h"
#include "Orb/String.h"
#include "Orb/Type.h"
#include "cli/entities/AttrDesc.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

// A builtin value (bool, int, unsigned int, double, Orb::String8), through its type object.
template <class T>
Orb::Ptr<Orb::GenericIf> wrapValue(T const& v, bool isConst) {
  return Orb::Builtin<T>::_fwkType()->genericIf(&v, isConst);
}

// The Cli values: the wrapper shows the value's text form (Cli::valueToStrep).
Orb::Ptr<Orb::GenericIf> wrapValue(Config::Alias const& v, bool isConst);
Orb::Ptr<Orb::GenericIf> wrapValue(HistoryEventTableEntry const& v, bool isConst);
Orb::Ptr<Orb::GenericIf> wrapValue(HistoryEventTableIndex const& v, bool isConst);

template <class T>
T const& valueOf(Orb::GenericIf const& g) {
  return *static_cast<T const*>(g.voidPtrIs(fwkTypeOf<T>()));
}

}  // namespace Cli
