// Arbitrary bytes from a peer, received by connections whose two adapters take runs of
// messages (read with next() or forEach) and by one whose adapters take one message per
// call: all hand their adapters the same messages in the same order, report the same
// refusals, and end in the same state; the process lives.
//
// Inputs name the two adapters by the ids 3/0 and 5/0.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/platform/NboAttrLogRecorder.h"

namespace {

struct Result {
  std::vector<std::string> x, y, reports;
  bool open = false;
  std::uint64_t received = 0;
  bool operator==(Result const&) const = default;
};

Result received(char const* data, std::size_t size, NboAttrLogRecorder::Mode mode) {
  auto [a, b] = Orb::NboAttrLog::Endpoint::memoryPair(1 << 21);
  Result r;
  b->reporterIs([&](std::string const& s) { r.reports.push_back(s); });
  a->reporterIs([](std::string const&) {});
  auto x = Orb::make<NboAttrLogRecorder::Recorder>(b->out(), mode);
  auto y = Orb::make<NboAttrLogRecorder::Recorder>(b->out(), mode);
  x->entityIdIs(Orb::EntityId(3, 0));
  y->entityIdIs(Orb::EntityId(5, 0));
  a->transport()->writeSome(data, size);
  a->transport()->close();
  for (int i = 0; i < 4 && b->isOpen(); ++i) b->receive();
  r.x = x->seen;
  r.y = y->seen;
  r.open = b->isOpen();
  r.received = b->messagesReceived();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  using NboAttrLogRecorder::Mode;
  char const* const p = reinterpret_cast<char const*>(data);
  Result const one = received(p, size, Mode::kOneByOne);
  if (!(received(p, size, Mode::kNext) == one)) std::abort();
  if (!(received(p, size, Mode::kForEach) == one)) std::abort();
  return 0;
}
