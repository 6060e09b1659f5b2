// The type objects' reflective creators (declared with the type objects in
// cli/types/Types.h): interfaces over objects, wrappers over values, both read from text
// and built from argument lists.
#include "Orb/Strep.h"
#include "cli/reflect/AaaCliConfigGenericIf.h"
#include "cli/reflect/CHelpersGenericIf.h"
#include "cli/reflect/ConfigGenericIf.h"
#include "cli/reflect/ConfigHistoryGenericIf.h"
#include "cli/reflect/ConfigHistoryTrapStatusGenericIf.h"
#include "cli/reflect/StatusGenericIf.h"
#include "cli/reflect/ValueGenericIf.h"
#include "cli/types/Types.h"
#include "cli/values/Strep.h"

namespace Cli {

namespace {

// An enumeration cannot hold a nested GenericIf_, so the two enumerations go through free factory
// functions; any other T must provide T::GenericIf_::GenericIf_Is.
template <class T>
Orb::Ptr<Orb::GenericIf> wrapperOf(T const& v, bool isConst) {
  if constexpr (std::is_same_v<T, HistoryEventCommandSource>)
    return HistoryEventCommandSource_GenericIf_Is(v, isConst);
  else if constexpr (std::is_same_v<T, HistoryEventConfigMedium>)
    return HistoryEventConfigMedium_GenericIf_Is(v, isConst);
  else
    return T::GenericIf_::GenericIf_Is(v, isConst);
}

}  // namespace

// A null p, or an object that is not an X, makes the cast yield null. The result is then an
// interface over no entity, and operations on X's own attributes raise the type error.
template <class X>
Orb::Ptr<Orb::GenericIf> reflectObject(Orb::PtrInterface* p, bool isConst) {
  return X::GenericIf_::GenericIf_Is(Orb::Ptr<X>(dynamic_cast<X*>(p)), isConst);
}

template <class X>
Orb::Ptr<Orb::GenericIf> reflectList(Orb::GenericIf const* args) {
  return X::GenericIf_::genericIfListConstructor(Orb::Ptr<Orb::GenericIf const>(args));
}

template <class X>
Orb::Ptr<Orb::GenericIf> reflectText(Orb::String8 const& text, bool isConst) {
  // Entities are parsed to a counted pointer and values to a plain copy. The null pointer argument
  // only selects the strepToValue overload by its type.
  if constexpr (std::is_base_of_v<Orb::Entity, X>) {
    // x keeps the parsed object alive until the interface is built, because reflectObject takes a
    // raw pointer.
    Orb::Ptr<X> x = Orb::strepToValue(text, static_cast<Orb::Ptr<X>*>(nullptr));
    return reflectObject<X>(x.ptr(), isConst);
  } else {
    return wrapperOf(Orb::strepToValue(text, static_cast<X*>(nullptr)), isConst);
  }
}

// The cast from void is unchecked, so p must really point to an X. A null p wraps a
// default-constructed X.
template <class X>
Orb::Ptr<Orb::GenericIf> reflectValue(void const* p, bool isConst) {
  return wrapperOf(p ? *static_cast<X const*>(p) : X(), isConst);
}

// The templates are defined in this .cpp, so other translation units can link only against the
// instantiations listed here; a new type needs its own line.
#define CLI_ENTITY_CREATORS(X)                                                  \
  template Orb::Ptr<Orb::GenericIf> reflectObject<X>(Orb::PtrInterface*, bool); \
  template Orb::Ptr<Orb::GenericIf> reflectList<X>(Orb::GenericIf const*);      \
  template Orb::Ptr<Orb::GenericIf> reflectText<X>(Orb::String8 const&, bool);
CLI_ENTITY_CREATORS(Config)
CLI_ENTITY_CREATORS(Status)
CLI_ENTITY_CREATORS(ConfigHistory)
CLI_ENTITY_CREATORS(ConfigHistoryTrapStatus)
CLI_ENTITY_CREATORS(AaaCliConfig)
CLI_ENTITY_CREATORS(CHelpers)
#undef CLI_ENTITY_CREATORS

#define CLI_VALUE_CREATORS(X)                                           \
  template Orb::Ptr<Orb::GenericIf> reflectValue<X>(void const*, bool); \
  template Orb::Ptr<Orb::GenericIf> reflectText<X>(Orb::String8 const&, bool);
CLI_VALUE_CREATORS(Config::Alias)
CLI_VALUE_CREATORS(HistoryEventTableEntry)
CLI_VALUE_CREATORS(HistoryEventTableIndex)
CLI_VALUE_CREATORS(HistoryEventCommandSource)
CLI_VALUE_CREATORS(HistoryEventConfigMedium)
#undef CLI_VALUE_CREATORS
template Orb::Ptr<Orb::GenericIf> reflectList<Config::Alias>(Orb::GenericIf const*);
// The enumerations have no reflectList, which needs X::GenericIf_ with a list constructor.
template Orb::Ptr<Orb::GenericIf> reflectList<HistoryEventTableEntry>(Orb::GenericIf const*);
template Orb::Ptr<Orb::GenericIf> reflectList<HistoryEventTableIndex>(Orb::GenericIf const*);

}  // namespace Cli
