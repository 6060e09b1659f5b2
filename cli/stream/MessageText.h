// A text line for every attribute-log message and back: what `clistate transcript` prints
// and `clistate replay` sends. A line holds every header field and every payload item in
// order, so it reads back to the same bytes, and a diff of two runs shows what differs.
//
// LINE. Header fields as name=value in wire order (the length word last, since it is
// derived), then the body, then an optional comment:
//
//   entity=3/0 attr=259 sizeFlag=1 fixedSize=0 reserved=0 kind=0 length=46 :
//       piece(0/8,'router> ') # Cli::Config prompt
//
// (one line). entity is the low/high words, attr the signed attribute id, the others
// the header's numbers. ':' introduces the payload between tokens 1 and 3, as items:
//
//   bool(True)  u8(7)  s32(-1)  u32(7)  f64(1000.5)      numbers in their text form
//   str('a\'b')                                          a string, quoted as
//                                                        Orb::valueToStrep writes it
//   id(3/0)  type('Cli::Config')  section(3)             entity id, type id, section mark
//   piece(0/12,'router')                                 a string piece: its offset / the
//                                                        whole length, and its bytes
//   raw('\x01\x02')                                      bytes no layout explains
//
// A body that does not open with token 1 and close with token 3 is written '!' and one
// raw item holding the whole body. '#' outside a quote starts a comment (the transcript
// names the entity's type and the attribute there); it and blank lines are ignored.
//
// LAYOUT. The decoder knows each message's items from what the stream already says: the
// entity's type (learnt from its orphan message) and that type's attribute description
// (cli/stream/StreamAttr.h: scalar, string in pieces, keyed collection, history), the
// value encodings of cli/stream/ValueStream.h, and the framework's own messages (sync
// mode, orphan, transaction markers, Orb/NboAttrLog.h). An entity of a framework type
// (the health a served connection publishes, Orb/NboAttrLogHealth.h) is read from its
// type object's attribute description: one scalar value per attribute. A payload that
// does not fit its layout, or an entity whose type is unknown, is written as raw bytes:
// decoding never fails and never loses a byte.
//
// ENCODING checks a line whole before it yields any byte: syntax, each number's range,
// the length field against the bytes made, and, for an entity of known type, that the
// items are the ones the layout expects (the line must decode back to itself; a single
// raw item is sent as it is). Any fault throws Orb::RangeException "<what> at column <n>"
// (zero-based, as the text-form readers count).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "Orb/String.h"

namespace Cli {

class MessageText {
 public:
  MessageText();

  // The line of one whole framed message (its length word included). Learns entity
  // types from orphan messages for the lines that follow.
  std::string textOf(std::string_view frame);

  // The framed bytes of one line; empty for a blank or comment-only line. Throws
  // Orb::RangeException for a malformed line, learning nothing from it.
  std::string bytesOf(std::string_view line);

  // The type announced for an entity id so far (empty when none was).
  std::string typeOf(std::uint64_t entityId) const;

 private:
  std::map<std::uint64_t, std::string> types_;
};

}  // namespace Cli
