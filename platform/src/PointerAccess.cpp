/*
 * Keeps one process-wide table from a type's OrbType pointer to an opaque access pointer, written
 * and read under one mutex; a second registration replaces the first, and a type that was not
 * registered reads as null.
 */
#include "Orb/PointerAccess.h"

#include <map>
#include <mutex>

namespace Orb::detail {

namespace {
// Never destroyed, like the type catalogue it sits beside.
struct Registry {
  std::mutex lock;
  std::map<OrbType const*, void const*> byType;
};
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}
}  // namespace

void pointerAccessIs(OrbType const* type, void const* access) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  r.byType[type] = access;
}

void const* pointerAccess(OrbType const* type) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byType.find(type);
  return it == r.byType.end() ? nullptr : it->second;
}

}  // namespace Orb::detail
