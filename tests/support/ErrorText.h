// What a failed call reported, for tests that compare it in a table.
#pragma once

#include <functional>
#include <string>

#include "Orb/Exception.h"
#include "Orb/GenericIf.h"

namespace CliTest {

// The subject of a reflective error, the message of a range error, or "no error".
inline std::string errorText(std::function<void()> const& f) {
  try {
    f();
  } catch (Orb::GenericIfException const& e) {
    return std::string(e.subject().view());
  } catch (Orb::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

}  // namespace CliTest
