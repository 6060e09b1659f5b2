// A global allocator that can be told to fail, for tests of what a failed allocation leaves
// behind. Include it in exactly one file of a test binary: it replaces operator new and
// delete for the whole program, the libraries included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace failalloc {
// Allocations left before every further one fails; negative: no limit.
inline std::atomic<long> budget{-1};
// The size of the last request that was refused.
inline std::atomic<std::size_t> refusedSize{0};

// Limits allocations for the life of the object.
struct Limit {
  explicit Limit(long allowed) { budget = allowed; }
  ~Limit() { budget = -1; }
};
}  // namespace failalloc

void* operator new(std::size_t n) {
  long left = failalloc::budget.load();
  if (left == 0) {
    failalloc::refusedSize = n;
    throw std::bad_alloc();
  }
  if (left > 0) failalloc::budget = left - 1;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Arrays too: a sanitizer's runtime has an operator new[] of its own that would bypass the one
// above.
void* operator new[](std::size_t n) { return operator new(n); }

// The replacement's new takes its memory from malloc, so its delete gives it back there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
