// One description per type: the attributes it owns, with id, name, kind and, where the
// catalogue needs them, value type, key type and function arguments. The shared
// machinery (attributeString, the load-time registration, and the later layers that
// walk attributes) reads these tables instead of spelling out a switch per type.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

#include "Orb/String.h"
#include "Orb/Type.h"
#include "Orb/Types.h"
#include "cli/values/HistoryEventEnums.h"

namespace Cli {

enum class AttrKind : std::uint8_t {
  Constant,         // readable, never changes, occupies no member
  Setting,          // scalar with a setter and a handler
  KeyedCollection,  // map with <attr>Is(key, value), <attr>Del(key), on<Attr>(key)
  Queue,            // the history ring
  Metadata,         // history table metadata: a setter the catalogue does not define
  Function,         // a callable attribute (CHelpers)
  Member,           // a member of a value type
  MemberMap,        // an ordered map inside a value type
  Enumerator,       // one enumerator of an enumeration
};

// The type object of T: the library's own for its types, Orb::Builtin<T> otherwise.
template <class T>
Orb::OrbType const* fwkTypeOf() {
  if constexpr (std::same_as<T, HistoryEventCommandSource>)
    return _fwkType_HistoryEventCommandSource();
  else if constexpr (std::same_as<T, HistoryEventConfigMedium>)
    return _fwkType_HistoryEventConfigMedium();
  else if constexpr (requires { T::_fwkType(); })
    return T::_fwkType();
  else
    return Orb::Builtin<T>::_fwkType();
}

using TypeRef = Orb::OrbType const* (*)();

// One argument of a function attribute: its name and the name of its type.
struct ArgDesc {
  char const* name;
  char const* typeName;
};

struct AttrDesc {
  Orb::AttributeId id;
  char const* name;
  AttrKind kind;
  TypeRef valueType = nullptr;  // &fwkTypeOf<T>
  TypeRef keyType = nullptr;    // null for an attribute without a key
  std::span<ArgDesc const> args = {};
};

using AttrTable = std::span<AttrDesc const>;

inline AttrDesc const* findAttr(AttrTable table, Orb::AttributeId id) {
  for (AttrDesc const& d : table)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace Cli
