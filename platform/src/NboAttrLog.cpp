#include "Orb/NboAttrLog.h"

#include <cstdint>

#include "Orb/Exception.h"
#include "Orb/Strep.h"

namespace Orb::NboAttrLog {

In::In(void const* data, std::size_t size) : bytes_(static_cast<char const*>(data), size) {}

In::~In() = default;

String8 In::nextString() {
  if (remaining() < 4) throwRangeException("attribute log: message ends inside a string length");
  auto const* p = reinterpret_cast<unsigned char const*>(bytes_.data() + pos_);
  std::uint32_t n = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                    (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  // Checked before anything is allocated: the length is the peer's word, not ours.
  if (n > remaining() - 4)
    throwRangeException(format("attribute log: string of %u bytes but %zu left in the message", n,
                               remaining() - 4));
  String8 s(bytes_.data() + pos_ + 4, n);
  pos_ += 4 + std::size_t{n};
  return s;
}

}  // namespace Orb::NboAttrLog
