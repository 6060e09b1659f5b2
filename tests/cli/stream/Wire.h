// Test support: an in-memory connection whose writer side's bytes a test reads back as
// messages (header fields and body bytes), and builders for the bytes a body holds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Orb/NboAttrLogConnection.h"

namespace wire {

struct Msg {
  std::uint32_t low, high;
  std::int32_t attrId;
  std::uint8_t sizeFlag;
  std::uint32_t fixedSize, reserved;
  std::uint8_t kind;
  std::string body;  // token 1, payload, token 3
};

inline std::uint32_t get32(char const* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// Takes every closed message waiting in out (the transport never sees them).
inline std::vector<Msg> take(Orb::NboAttrLog::Out& out) {
  std::vector<Msg> r;
  char const* p = out.sendData();
  std::size_t const n = out.sendSize();
  std::size_t at = 0;
  while (at + 26 <= n) {
    std::uint32_t const len = get32(p + at);
    char const* h = p + at;
    r.push_back({get32(h + 4), get32(h + 8), static_cast<std::int32_t>(get32(h + 12)),
                 static_cast<std::uint8_t>(h[16]), get32(h + 17), get32(h + 21),
                 static_cast<std::uint8_t>(h[25]), std::string(h + 26, len - 26)});
    at += len;
  }
  out.sent(at);
  return r;
}

inline std::string u8(unsigned v) { return std::string(1, static_cast<char>(v)); }
inline std::string u32(std::uint32_t v) {
  std::string s(4, '\0');
  v = __builtin_bswap32(v);
  std::memcpy(s.data(), &v, 4);
  return s;
}
inline std::string s32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
// The IEEE-754 bits, most significant byte first.
inline std::string f64(double d) {
  std::uint64_t v;
  std::memcpy(&v, &d, 8);
  return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v));
}
inline std::string str(std::string const& t) {
  return u32(static_cast<std::uint32_t>(t.size())) + t;
}
inline std::string piece(std::uint32_t total, std::uint32_t offset, std::string const& bytes) {
  return u32(total) + u32(offset) + u32(static_cast<std::uint32_t>(bytes.size())) + bytes;
}
inline std::string body(std::string const& payload) { return u8(1) + payload + u8(3); }

}  // namespace wire
