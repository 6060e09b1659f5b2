// Test support: a writer end and a reader end of an in-memory connection, with the
// reports of both collected.
#pragma once

#include <string>
#include <vector>

#include "Orb/NboAttrLogConnection.h"
#include "tests/cli/stream/Wire.h"

struct Link {
  using Endpoint = Orb::NboAttrLog::Endpoint;
  using Sa = Orb::Entity::OrbNboAttrLogSa;
  Orb::Ptr<Endpoint> w, r;
  std::vector<std::string> reports;

  // wOptions: how the writer end treats its peer (readOnlyPeer: what r writes is refused).
  explicit Link(std::size_t capacity = 8u << 20,
                Orb::NboAttrLog::EndpointOptions const& wOptions = {}) {
    auto [a, b] = Orb::NboAttrLog::MemoryTransport::pair(capacity);
    w = Orb::make<Endpoint>(Orb::Ptr<Orb::NboAttrLog::Transport>(a.ptr()), wOptions);
    r = Orb::make<Endpoint>(Orb::Ptr<Orb::NboAttrLog::Transport>(b.ptr()));
    auto note = [this](std::string const& s) { reports.push_back(s); };
    w->reporterIs(note);
    r->reporterIs(note);
  }
  // Mounts e on w and drops what the mount writes (orphan, whole entity, sync mode).
  Orb::Ptr<Sa> mount(Orb::Ptr<Orb::Entity> const& e) {
    Orb::Ptr<Sa> sa = w->mount(e);
    w->drainFlowOuts();
    wire::take(*w->out());
    return sa;
  }
  std::vector<wire::Msg> take() { return wire::take(*w->out()); }
  // Moves everything w has written to r and lets r apply it (and w what r answers).
  void pump() {
    for (int i = 0; i < 1000; ++i) {
      w->drainFlowOuts();
      std::size_t moved = w->flush();
      std::size_t got = r->receive();
      r->drainFlowOuts();
      moved += r->flush();
      got += w->receive();
      if (!moved && !got && w->demuxer()->flowOuts().empty()) return;
    }
  }
  // Puts raw bytes on the wire from w to r, as a hostile or faulty peer would.
  void inject(std::string const& bytes) { w->transport()->writeSome(bytes.data(), bytes.size()); }
  std::string allReports() const {
    std::string all;
    for (auto const& s : reports) all += s + "\n";
    return all;
  }
};

namespace wire {
// A whole attribute message as it travels: length, header, body.
inline std::string frame(Orb::EntityId id, std::int32_t attr, std::string const& payload,
                         std::uint8_t sizeFlag = 1, std::uint32_t fixedSize = 0) {
  std::string const b = body(payload);
  return u32(static_cast<std::uint32_t>(26 + b.size())) + u32(id.low) + u32(id.high) + s32(attr) +
         u8(sizeFlag) + u32(fixedSize) + u32(0) + u8(0) + b;
}
}  // namespace wire
