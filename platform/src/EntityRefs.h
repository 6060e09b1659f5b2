// The framework's table of entities that have been written as references (Strep.cpp).
#pragma once

namespace Orb {
class Entity;
namespace detail {
// Called by every dying entity: its references name nothing from now on.
void entityReferenceForget(Entity const* e) noexcept;
}  // namespace detail
}  // namespace Orb
