/*
 * Prints a failed assertion to stderr, prefixed with the program name under glibc, then aborts, so
 * callers never regain control.
 */
#include "Orb/Assert.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Orb {

void assertionFailed(char const* expr, char const* file, int line, char const* function) {
#ifdef __GLIBC__
  std::fprintf(stderr, "%s: ", program_invocation_short_name);
#endif
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Orb
