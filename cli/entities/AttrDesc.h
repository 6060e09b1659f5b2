// One description per entity type: the attributes it owns, with id, name and kind.
// The shared machinery (attributeString, and the later layers that walk attributes)
// reads these tables instead of spelling out a switch per type.
#pragma once

#include <cstdint>
#include <span>

#include "Orb/String.h"
#include "Orb/Types.h"

namespace Cli {

enum class AttrKind : std::uint8_t {
  Constant,         // readable, never changes, occupies no member
  Setting,          // scalar with a setter and a handler
  KeyedCollection,  // map with <attr>Is(key, value), <attr>Del(key), on<Attr>(key)
  Queue,            // the history ring
  Metadata,         // history table metadata: a setter the catalogue does not define
  Function,         // a callable attribute (CHelpers)
};

struct AttrDesc {
  Orb::AttributeId id;
  char const* name;
  AttrKind kind;
};

using AttrTable = std::span<AttrDesc const>;

inline AttrDesc const* findAttr(AttrTable table, Orb::AttributeId id) {
  for (AttrDesc const& d : table)
    if (d.id == id) return &d;
  return nullptr;
}

}  // namespace Cli
