#include "Orb/Exception.h"

namespace Orb {

void throwRangeException(String8 const& text) { throw RangeException(text, {}); }

namespace {
// Initial-exec: the library is linked, not opened late, so the slot is at a fixed offset
// from the thread pointer; every notification makes a guard, and the default model would
// call __tls_get_addr twice for each.
[[gnu::tls_model("initial-exec")]] thread_local Expect* innermost = nullptr;
}  // namespace

Expect::Expect(int exceptionId) : id_(exceptionId), outer_(innermost) { innermost = this; }

Expect::~Expect() { innermost = outer_; }

int Expect::current() { return innermost ? innermost->id_ : -1; }

}  // namespace Orb
