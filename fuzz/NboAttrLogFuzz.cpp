// A receiving connection with a widget copy mounted, fed arbitrary bytes as if from its
// peer. Whatever arrives, the process lives, every refusal is a report, and the copy
// stays an entity its own writer could have produced (no half-applied string).
//
// Inputs name the mounted entity by the id 3/0; each run rewrites that id to the one
// the mount got, so recorded inputs keep reaching the copy.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/platform/StreamTestEntity.h"
#include "Orb/NboAttrLogConnection.h"

namespace {

std::string const kSeedId("\0\0\0\3\0\0\0\0", 8);

std::string idBytes(Orb::EntityId id) {
  std::string r(8, '\0');
  Orb::NboAttrLog::detail::put32(r.data(), id.low);
  Orb::NboAttrLog::detail::put32(r.data() + 4, id.high);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  StreamTest::Widget::_fwkType();
  auto [a, b] = Orb::NboAttrLog::Endpoint::memoryPair(1 << 21);
  std::size_t reports = 0;
  b->reporterIs([&](std::string const&) { ++reports; });
  a->reporterIs([](std::string const&) {});
  auto w = Orb::make<StreamTest::Widget>("w");
  w->countIs(1);
  w->labelIs("label");
  w->tagIs("t", 2);
  Orb::EntityId id = a->mount(w)->entityId();
  for (int i = 0; i < 8; ++i) a->step(), b->step();
  auto* c = dynamic_cast<StreamTest::Widget*>(b->copies().at(0).ptr());
  if (!c || c->label() != "label") std::abort();

  std::string bytes(reinterpret_cast<char const*>(data), size);
  std::string const real = idBytes(id);
  for (std::size_t at = 0; (at = bytes.find(kSeedId, at)) != std::string::npos; at += 8)
    bytes.replace(at, 8, real);
  a->transport()->writeSome(bytes.data(), bytes.size());
  a->transport()->close();
  for (int i = 0; i < 4 && b->isOpen(); ++i) b->receive();
  // A copy that saw a refused message still reads consistently.
  (void)c->count();
  (void)c->label().size();
  for (auto const& [k, v] : c->tags()) (void)k.size(), (void)v;
  return 0;
}
