// Messages of several shapes, each writable through Out's << operators, as one
// Out::Message or in an Out::Run, so that tests can hold the writers to the same bytes.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "Orb/NboAttrLog.h"

namespace NboAttrLogShapes {

using Orb::NboAttrLog::MsgHeader;
using Orb::NboAttrLog::Out;

struct Section {
  Orb::NboAttrLog::PayloadSection s;
};
// The next piece of text from offset on.
struct Piece {
  Orb::String8 text;
  std::size_t offset = 0;
};
using Item = std::variant<bool, unsigned char, int, unsigned int, double, Orb::String8,
                          Orb::EntityId, Orb::TypeId, Section, Piece>;

struct Shape {
  char const* name;
  MsgHeader header;
  std::vector<Item> items;
  std::size_t slack = 0;  // payload bound beyond the bytes written
};

// The payload bytes items take in out (a piece is cut at out's piece limit).
inline std::size_t payloadOf(Shape const& s, Out const& out) {
  std::size_t n = 0;
  for (Item const& i : s.items)
    n += std::visit(
        [&](auto const& v) -> std::size_t {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Orb::String8>)
            return 4 + v.size();
          else if constexpr (std::is_same_v<T, Orb::TypeId>)
            return 4 + v.name.size();
          else if constexpr (std::is_same_v<T, Section>)
            return 2;
          else if constexpr (std::is_same_v<T, Piece>)
            return 12 + std::min(v.text.size() - v.offset, out.pieceLimit());
          else
            return sizeof(T);
        },
        i);
  return n;
}

template <class W>
void writeItems(W& w, Shape const& s) {
  for (Item const& i : s.items)
    std::visit(
        [&](auto const& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Section>) {
            w.currentPayloadSectionIs(v.s);
          } else if constexpr (std::is_same_v<T, Piece>) {
            if constexpr (!std::is_same_v<W, Out::Run>) {  // a run carries no pieces
              Orb::String8::IteratorConst it(v.text, v.offset);
              w << it;
            }
          } else {
            w << v;
          }
        },
        i);
}

inline void writeByOperators(Out& out, Shape const& s) {
  out.nextHeaderIs(s.header);
  out << Orb::Connection::Out::kTransactOpen;
  writeItems(out, s);
  out << Orb::Connection::Out::kTransactClose;
}

inline void writeAsMessage(Out& out, Shape const& s) {
  Out::Message m(out, s.header, payloadOf(s, out) + s.slack);
  writeItems(m, s);
  m.close();
}

// Shapes with pieces have no run writer (see hasPiece).
inline void writeInRun(Out::Run& run, Out const& out, Shape const& s) {
  run.messageBegin(s.header, payloadOf(s, out) + s.slack);
  writeItems(run, s);
  run.messageEnd();
}
inline bool hasPiece(Shape const& s) {
  for (Item const& i : s.items)
    if (std::holds_alternative<Piece>(i)) return true;
  return false;
}

inline std::string text(std::size_t n, char first = 'a') {
  std::string r(n, '\0');
  for (std::size_t i = 0; i < n; ++i) r[i] = static_cast<char>(first + i % 23);
  return r;
}

// The shapes: framework messages, every primitive, strings of each copy width, pieces
// (a held one among them where the output holds pieces), and a bound with room left.
inline std::vector<Shape> shapes() {
  using Orb::EntityId;
  using Orb::String8;
  std::vector<Item> strings;
  for (std::size_t n : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 200})
    strings.emplace_back(String8(text(n)));
  return {
      {"empty payload", MsgHeader(EntityId(3, 0), 258, 1, 0, 0, 0), {}},
      {"sync mode", MsgHeader(EntityId(5, 0), Orb::NboAttrLog::kSyncModeAttrId, 0, 4, 0, 0), {1u}},
      {"transaction marker",
       MsgHeader(EntityId(5, 0), 7, 1, 0, 0, Orb::NboAttrLog::kKindTransactionMarker),
       {static_cast<unsigned char>(2), 40000u}},
      {"orphan",
       MsgHeader(Orb::NboAttrLog::kOrphanEntityId, Orb::NboAttrLog::kOrphanAttrId, 1, 0, 0, 0),
       {Section{1}, Orb::TypeId(String8("StreamTest::Widget")), Section{3}, String8("w"),
        Section{4}, EntityId(7, 0)}},
      {"every primitive",
       MsgHeader(EntityId(0xfffffff1u, 0x80000000u), -2, 1, 0xa1b2c3d4u, 0x01020304u, 0),
       {true, false, static_cast<unsigned char>(255), -7, 4000000000u, -0.0, 1.5,
        String8(std::string("a\0b", 3)), EntityId(5, 9), Section{0xFE}}},
      {"strings of every copy width", MsgHeader(EntityId(9, 0), 300, 1, 0, 0, 0), strings},
      {"pieces",
       MsgHeader(EntityId(9, 0), 301, 1, 0, 0, 0),
       {Piece{String8(text(100)), 0}, Piece{String8(text(40000, 'A')), 7000}, Piece{String8(""), 0},
        42}},
      {"bound with room left",
       MsgHeader(EntityId(11, 0), 302, 1, 0, 0, 0),
       {String8("value"), 3},
       1000},
  };
}

}  // namespace NboAttrLogShapes
