// Assertions for programming errors: always on; report as the C library reports a failed
// assert() (program name, place, function, expression) and abort.
#pragma once

namespace Orb {
[[noreturn]] void assertionFailed(char const* expr, char const* file, int line,
                                  char const* function);
}  // namespace Orb

#define ORB_ASSERT(expr)         \
  ((expr) ? static_cast<void>(0) \
          : ::Orb::assertionFailed(#expr, __FILE__, __LINE__, __PRETTY_FUNCTION__))

// An assertion callers know by a fixed place (the installed header's name and line),
// wherever the code happens to sit.
#define ORB_ASSERT_AT(expr, file, line) \
  ((expr) ? static_cast<void>(0) : ::Orb::assertionFailed(#expr, file, line, __PRETTY_FUNCTION__))
