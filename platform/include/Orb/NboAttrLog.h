// The attribute log's input side, as far as it is built: a reader over the bytes of one
// received message, from which a type object reads the constructor arguments of an
// entity it creates (OrbType::newEntity). It grows into the full message input later.
//
// Byte encoding, network byte order:
//   string   its length as a 32-bit unsigned number, most significant byte first, then
//            that many bytes (any byte, NUL included; no terminator).
//
// Every read is checked against what arrived: a read that needs more bytes than remain
// throws Orb::RangeException and leaves the position where it was. So a truncated or
// hostile message can neither make the reader read past its end nor allocate more than
// the message itself holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb::NboAttrLog {

class In : public VFPtrInterface {
 public:
  // A reader over a copy of the size bytes at data, positioned at the first.
  In(void const* data, std::size_t size);
  explicit In(std::string_view bytes) : In(bytes.data(), bytes.size()) {}
  ~In() override;

  // Effects: reads the next string and advances past it. Throws: RangeException
  // "attribute log: message ends inside a string length" when fewer than 4 bytes remain,
  // "attribute log: string of <n> bytes but <m> left in the message" when the length
  // says more than remains; the position is unchanged then. Cost: linear in the length.
  String8 nextString();

  std::size_t size() const { return bytes_.size(); }
  // Bytes consumed so far.
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return bytes_.size() - pos_; }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace Orb::NboAttrLog
