#include "Orb/Exception.h"

namespace Orb {

void throwRangeException(String8 const& text) { throw RangeException(text, {}); }

// Initial-exec: the library is linked, not opened late, so the slot is at a fixed offset
// from the thread pointer; the default model would call __tls_get_addr for each guard.
constinit thread_local Expect* detail::expectInnermost __attribute__((tls_model("initial-exec"))) =
    nullptr;

int Expect::current() {
  Expect const* e = detail::expectInnermost;
  return e ? e->exceptionId() : -1;
}

}  // namespace Orb
