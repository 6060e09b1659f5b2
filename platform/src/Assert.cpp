#include "Orb/Assert.h"

#include <cstdio>
#include <cstdlib>

namespace Orb {

void assertionFailed(char const* expr, char const* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace Orb
