#include "Orb/Exception.h"

namespace Orb {

void throwRangeException(String8 const& text) { throw RangeException(text, {}); }

namespace {
thread_local Expect* innermost = nullptr;
}

Expect::Expect(int exceptionId) : id_(exceptionId), outer_(innermost) { innermost = this; }

Expect::~Expect() { innermost = outer_; }

int Expect::current() { return innermost ? innermost->id_ : -1; }

}  // namespace Orb
