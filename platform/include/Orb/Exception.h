// Framework exceptions. Failures the caller can handle are exceptions carrying a
// fixed text; misuse is an assertion (Orb/Assert.h).
#pragma once

#include <bitset>
#include <exception>
#include <string>

#include "Orb/String.h"

namespace Orb {

class Exception : public std::exception {
 public:
  // Which exception ids an exception belongs to; guards (Expect) name one id.
  using IdBitArray = std::bitset<64>;

  explicit Exception(String8 text, IdBitArray ids = {}) : text_(std::move(text)), ids_(ids) {}
  char const* what() const noexcept override { return text_.c_str(); }
  String8 const& text() const { return text_; }
  IdBitArray const& ids() const { return ids_; }

 private:
  String8 text_;
  IdBitArray ids_;
};

// A value out of its range, a full or empty queue, a malformed text form.
class RangeException : public Exception {
 public:
  RangeException(String8 text, IdBitArray ids) : Exception(std::move(text), ids) {}
  explicit RangeException(String8 text) : Exception(std::move(text)) {}
};

[[noreturn]] void throwRangeException(String8 const& text);

class Expect;
namespace detail {
// The thread's innermost live guard. Inline steps on it: every notification takes a
// guard. Initial-exec, as the block cache's lists (Orb/Ptr.h).
extern constinit thread_local Expect* expectInnermost __attribute__((tls_model("initial-exec")));
}  // namespace detail

// A scope that declares which exception id it is prepared for. Guards nest per thread;
// Expect::current() is the id of the innermost live guard (-1 outside any guard).
class Expect {
 public:
  explicit Expect(int exceptionId) : id_(exceptionId), outer_(detail::expectInnermost) {
    detail::expectInnermost = this;
  }
  ~Expect() { detail::expectInnermost = outer_; }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;

  int exceptionId() const { return id_; }
  static int current();

 private:
  int id_;
  Expect* outer_;
};

}  // namespace Orb
