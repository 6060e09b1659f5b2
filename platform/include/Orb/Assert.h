// Assertions for programming errors: always on, print the failed expression and abort.
#pragma once

namespace Orb {
[[noreturn]] void assertionFailed(char const* expr, char const* file, int line);
}  // namespace Orb

#define ORB_ASSERT(expr) \
  ((expr) ? static_cast<void>(0) : ::Orb::assertionFailed(#expr, __FILE__, __LINE__))
