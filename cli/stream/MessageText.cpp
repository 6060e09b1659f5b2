/*
 * Turns attribute log messages from wire bytes into one line of text, and such a line back into
 * bytes. textOf splits a frame into header and payload, reads the payload as typed items by the
 * layout of the entity's type and renders them. bytesOf parses and encodes the items, then decodes
 * its own result to check that they fit. Both share types_, the map from entity id to type name
 * that orphan messages fill, so an entity's orphan message has to pass through the same object
 * before its attribute messages can be read by layout.
 */
#include "cli/stream/MessageText.h"

#include <bit>
#include <cstring>
#include <exception>
#include <vector>

#include "Orb/Attr.h"
#include "Orb/Exception.h"
#include "Orb/NboAttrLog.h"
#include "Orb/NboAttrLogHealth.h"
#include "Orb/Strep.h"
#include "Orb/Type.h"
#include "cli/stream/StreamAttr.h"
#include "cli/types/Types.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

namespace {

namespace nbo = Orb::NboAttrLog;

// The order is that of kItemNames: render indexes the names by kind, and parseItem casts the index
// of a matching name back to a kind. A new kind goes into both at the same place.
enum class ItemKind : std::uint8_t { Bool, U8, S32, U32, F64, Str, Id, Type, Section, Piece, Raw };

// One typed element of a payload; the kind decides which of the other fields count. The kind
// matters beside the value because different kinds can share their bytes: s32(5) and u32(5) are
// the same four.
struct Item {
  ItemKind kind;
  std::uint64_t n = 0;  // bool, u8, s32 (as its u32 bits), u32, section; piece offset
  std::uint64_t m = 0;  // id high word; piece whole length
  double d = 0;
  std::string bytes;  // str, type, piece, raw
  explicit Item(ItemKind k, std::uint64_t n_ = 0, std::uint64_t m_ = 0, double d_ = 0,
                std::string b = {})
      : kind(k), n(n_), m(m_), d(d_), bytes(std::move(b)) {}
};

constexpr char const* kItemNames[] = {"bool", "u8",   "s32",     "u32",   "f64", "str",
                                      "id",   "type", "section", "piece", "raw"};

// Gives the quoted form that LineParser::string reads back.
std::string strep(std::string_view s) {
  return std::string(Orb::valueToStrep(Orb::String8(s)).view());
}

std::string render(Item const& i) {
  std::string out = kItemNames[static_cast<int>(i.kind)];
  out += '(';
  switch (i.kind) {
    case ItemKind::Bool:
      out += i.n ? "True" : "False";
      break;
    case ItemKind::S32:
      // n holds the 32 bits as an unsigned number, so they are narrowed first and then taken as
      // signed: 4294967295 prints as -1.
      out += std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(i.n)));
      break;
    case ItemKind::U8:
    case ItemKind::U32:
    case ItemKind::Section:
      out += std::to_string(i.n);
      break;
    case ItemKind::F64:
      out += Orb::valueToStrep(i.d).view();
      break;
    case ItemKind::Id:
      out += std::to_string(i.n) + '/' + std::to_string(i.m);
      break;
    case ItemKind::Piece:
      // Offset first, then the length of the whole text: the first three bytes of a ten-byte text
      // print as piece(0/10,'abc').
      out += std::to_string(i.n) + '/' + std::to_string(i.m) + ',' + strep(i.bytes);
      break;
    case ItemKind::Str:
    case ItemKind::Type:
    case ItemKind::Raw:
      out += strep(i.bytes);
      break;
  }
  out += ')';
  return out;
}

// One message in decoded form, filled from a frame by decodeFrame or from a line by bytesOf, so
// that the two can be rendered alike and compared.
struct Message {
  nbo::MsgHeader h;
  // Size of the whole frame, with header and tokens.
  std::uint32_t length = 0;
  bool framed = true;  // the body opens with token 1 and closes with token 3
  std::vector<Item> items;
};

// bytesOf compares two messages by this text, so a field left out here would no longer be compared
// there. The fields stand in the order in which bytesOf demands them.
std::string render(Message const& m) {
  std::string out =
      "entity=" + std::to_string(m.h.entityId.low) + '/' + std::to_string(m.h.entityId.high) +
      " attr=" + std::to_string(m.h.attrId) + " sizeFlag=" + std::to_string(m.h.sizeFlag) +
      " fixedSize=" + std::to_string(m.h.fixedSize) + " reserved=" + std::to_string(m.h.reserved) +
      " kind=" + std::to_string(m.h.kind) + " length=" + std::to_string(m.length) +
      (m.framed ? " :" : " !");
  for (Item const& i : m.items) out += ' ' + render(i);
  return out;
}

// --- Decoding by layout ----------------------------------------------------------------

using Reader = Orb::ByteConnection::In;

// A type name is encoded like any other string; k only decides how the item is labelled.
Item readStr(Reader& in, ItemKind k = ItemKind::Str) {
  Orb::String8 s = in.nextString();
  return Item(k, 0, 0, 0, std::string(s.view()));
}

Item readPiece(Reader& in) {
  // On the wire the whole length comes before the offset, the reverse of the order in the text
  // form.
  std::uint32_t const total = in.nextU32();
  std::uint32_t const offset = in.nextU32();
  std::uint32_t const n = in.nextU32();
  // Tested before the buffer is allocated, since n comes from the message and can be as large as
  // 4294967295.
  if (n > in.remaining()) Orb::throwRangeException("piece longer than the message");
  std::string bytes(n, '\0');
  in.nextBytes(bytes.data(), n);
  return Item{ItemKind::Piece, offset, total, 0, std::move(bytes)};
}

Item readNumber(Reader& in, ItemKind k) {
  switch (k) {
    case ItemKind::Bool:
      return Item{k, in.nextbool() ? 1u : 0u};
    case ItemKind::U8:
      return Item{k, in.nextU8()};
    case ItemKind::F64: {
      Item i{k};
      i.d = in.nextSeconds();
      return i;
    }
    default:  // S32 and U32 share the four bytes
      return Item{k, in.nextU32()};
  }
}

// The items of one value of type t (cli/stream/ValueStream.h); throws for a type
// without a known encoding.
void readValue(Orb::OrbType const* t, Reader& in, std::vector<Item>& out) {
  // Types are told apart by the address of their type object. A type not listed ends in the throw
  // at the bottom, and decodePayload then shows the payload as raw bytes.
  if (t == fwkTypeOf<bool>()) return out.push_back(readNumber(in, ItemKind::Bool));
  if (t == fwkTypeOf<int>()) return out.push_back(readNumber(in, ItemKind::S32));
  if (t == fwkTypeOf<unsigned int>()) return out.push_back(readNumber(in, ItemKind::U32));
  if (t == fwkTypeOf<double>()) return out.push_back(readNumber(in, ItemKind::F64));
  if (t == fwkTypeOf<Orb::String8>()) return out.push_back(readStr(in));
  if (t == fwkTypeOf<HistoryEventTableIndex>()) return out.push_back(readNumber(in, ItemKind::U8));
  if (t == fwkTypeOf<Config::Alias>()) {
    out.push_back(readStr(in));
    // After the leading string come pairs of a number and a string, closed by the number 0 without
    // a string: u32(10) str('a') u32(0) is one pair and the end. The 0 is kept as an item too,
    // because it has to be written again when the line is encoded.
    for (;;) {
      Item key = readNumber(in, ItemKind::U32);
      bool const end = key.n == 0;
      out.push_back(std::move(key));
      if (end) return;
      out.push_back(readStr(in));
    }
  }
  if (t == fwkTypeOf<HistoryEventTableEntry>()) {
    // The kinds stand in wire order, with the two strings after them.
    for (ItemKind k : {ItemKind::U32, ItemKind::F64, ItemKind::S32, ItemKind::S32, ItemKind::S32})
      out.push_back(readNumber(in, k));
    out.push_back(readStr(in));
    out.push_back(readStr(in));
    return;
  }
  Orb::throwRangeException("no encoding known");
}

// The attribute id of a type's own description (its attribute queue), or null.
Orb::OrbAttr const* fwkAttrOf(Orb::OrbType const* t, Orb::AttributeId id) {
  for (Orb::OrbAttr const* a = t->attributeQ().head(); a; a = Orb::OrbType::AttributeQueue::next(a))
    if (a->id() == id) return a;
  return nullptr;
}

struct Layout {
  std::string comment;
  bool known = false;  // the payload's items follow from the layout
};

char const* transactionName(std::uint64_t t) {
  return t == 0 ? "begin" : t == 1 ? "abort" : t == 2 ? "end" : "unknown transaction";
}

}  // namespace

// The framework files its health type with the first connection; a transcript reads the
// health's messages over a plain socket, without one.
MessageText::MessageText() { Orb::NboAttrLog::NboAttrLogHealth::_fwkType(); }

std::string MessageText::typeOf(std::uint64_t entityId) const {
  auto it = types_.find(entityId);
  return it == types_.end() ? std::string() : it->second;
}

namespace {

// Reads the payload of m into items as its layout says; returns what the comment says.
// On any misfit, leaves one raw item.
Layout decodePayload(Message& m, std::string_view payload, std::string const& type,
                     std::string* orphanType, std::uint64_t* orphanId) {
  // The names of the type and the attribute are looked up first, for the comment; the branches
  // below then choose how the payload is read. What is read becomes items, section marks included,
  // because bytesOf compares these with the items of its line.
  Layout l;
  Reader in(payload);
  std::vector<Item>& items = m.items;
  // A negative id is the removal of an entry of the attribute with the positive id: -264 is looked
  // up as 264.
  Orb::AttributeId const id = m.h.attrId < 0 ? -m.h.attrId : m.h.attrId;
  std::string attrName;
  AttrTable table;
  Orb::OrbType const* t = type.empty() ? nullptr : Orb::OrbType::typeNode(Orb::String8(type));
  if (t) table = attrTableOf(t);
  if (AttrDesc const* d = findAttr(table, id)) attrName = d->name;
  // A type of the framework (the connection's health) has no table of ours; its type
  // object's own attribute description names each attribute and its value type.
  Orb::OrbAttr const* fwkAttr = t && table.empty() ? fwkAttrOf(t, id) : nullptr;
  if (fwkAttr) attrName = std::string(fwkAttr->name().view());
  if (id == Orb::kIsNondestructingAttrId) attrName = "isNondestructing";
  try {
    // Tested before the attribute id, since a marker carries the id of the attribute it frames and
    // would otherwise be read as a value of it. Neither a marker nor a sync mode needs a known
    // type; the comment then shows "?" in its place.
    if (m.h.kind == nbo::kKindTransactionMarker) {
      items.push_back(readNumber(in, ItemKind::U8));
      items.push_back(readNumber(in, ItemKind::U32));
      l.comment = std::string(transactionName(items[0].n)) + " of " + (type.empty() ? "?" : type) +
                  ' ' + (attrName.empty() ? "?" : attrName);
    } else if (m.h.attrId == nbo::kSyncModeAttrId) {
      items.push_back(readNumber(in, ItemKind::U32));
      l.comment =
          (type.empty() ? std::string("?") : type) + " sync mode " + std::to_string(items[0].n);
    } else if (m.h.attrId == nbo::kOrphanAttrId) {
      // The payload has three sections: 1 holds the type name, 3 a run of strings that may be
      // empty, 4 the entity id.
      in.nextSection(1);
      items.push_back(Item{ItemKind::Section, 1});
      items.push_back(readStr(in, ItemKind::Type));
      in.nextSection(3);
      items.push_back(Item{ItemKind::Section, 3});
      while (!in.atSection()) items.push_back(readStr(in));
      in.nextSection(4);
      items.push_back(Item{ItemKind::Section, 4});
      // The type is recorded under this id from the payload, not under the entity id of the
      // header.
      Orb::EntityId const e = in.nextEntityId();
      items.push_back(Item{ItemKind::Id, e.low, e.high});
      *orphanType = items[1].bytes;
      *orphanId = e.value();
      l.comment = "orphan " + items[1].bytes;
    } else if (fwkAttr) {
      // For a type described only by the framework, single values are decoded; keyed attributes
      // and removals fall back to raw bytes.
      if (fwkAttr->keyType() || m.h.attrId < 0) Orb::throwRangeException("not a scalar");
      l.comment = type + ' ' + attrName;
      readValue(fwkAttr->valueType(), in, items);
    } else if (t) {
      StreamLayout const layout(table);
      StreamAttr const* a = layout.find(id);
      AttrDesc const* d = findAttr(table, id);
      if (!a) Orb::throwRangeException("no such attribute");
      l.comment = type + ' ' + attrName + (m.h.attrId < 0 ? " removed" : "");
      switch (a->kind) {
        case StreamKind::Scalar:
          // Decided by id before d is looked at, so this attribute needs no table entry.
          if (id == Orb::kIsNondestructingAttrId) {
            items.push_back(readNumber(in, ItemKind::Bool));
          } else if (d->kind == AttrKind::Metadata) {
            items.push_back(readNumber(in, ItemKind::U32));
            items.push_back(readNumber(in, ItemKind::U32));
          } else {
            readValue(d->valueType(), in, items);
          }
          break;
        case StreamKind::String:
          items.push_back(readPiece(in));
          break;
        case StreamKind::Collection:
        case StreamKind::History:
          // The key is always there, the value only when the id is positive: 265 carries a key and
          // a piece of text, -265 the key alone.
          readValue(d->keyType(), in, items);
          if (m.h.attrId > 0) {
            if (a->pieces)
              items.push_back(readPiece(in));
            else
              readValue(d->valueType(), in, items);
          }
          break;
      }
    } else {
      Orb::throwRangeException("unknown type");
    }
    // Items that leave bytes over do not describe the whole payload, and a line made from them
    // would encode to a shorter message.
    if (in.remaining() != 0) Orb::throwRangeException("bytes left");
    l.known = true;
  } catch (std::exception const&) {
    // Items read before the misfit are dropped, so the payload is shown either wholly decoded or
    // wholly raw. Resetting the id keeps an orphan message that failed late from recording a type.
    items.clear();
    *orphanId = 0;
    if (!payload.empty()) items.push_back(Item{ItemKind::Raw, 0, 0, 0, std::string(payload)});
  }
  return l;
}

std::uint32_t get32(char const* p) { return nbo::detail::get32(p); }

Message decodeFrame(std::string_view frame, std::map<std::uint64_t, std::string> const& types,
                    std::string* comment, std::string* orphanType, std::uint64_t* orphanId) {
  // Throws only here, for a frame that is too short or whose length field disagrees with its size;
  // other misfits still give a message with raw bytes. The size is tested first so that the length
  // field is there to be read.
  if (frame.size() < nbo::kFrameHeaderSize || get32(frame.data()) != frame.size())
    Orb::throwRangeException("attribute log: not one whole message");
  char const* p = frame.data();
  Message m;
  m.length = static_cast<std::uint32_t>(frame.size());
  // The header is packed without padding: four-byte fields at 0, 4, 8 and 12, one byte at 16,
  // four-byte fields at 17 and 21, and one byte at 25. bytesOf writes the same order.
  m.h.entityId = Orb::EntityId(get32(p + 4), get32(p + 8));
  m.h.attrId = static_cast<std::int32_t>(get32(p + 12));
  m.h.sizeFlag = static_cast<std::uint8_t>(p[16]);
  m.h.fixedSize = get32(p + 17);
  m.h.reserved = get32(p + 21);
  m.h.kind = static_cast<std::uint8_t>(p[25]);
  std::string_view body = frame.substr(nbo::kFrameHeaderSize);
  *orphanId = 0;
  // Fewer than two bytes cannot hold both tokens, and the test also protects front() and back() on
  // an empty body and the size() - 2 further down.
  if (body.size() < 2 || body.front() != Orb::Connection::Out::kTransactOpen ||
      body.back() != Orb::Connection::Out::kTransactClose) {
    m.framed = false;
    if (!body.empty()) m.items.push_back(Item{ItemKind::Raw, 0, 0, 0, std::string(body)});
    *comment = "body without tokens";
    return m;
  }
  auto it = types.find(m.h.entityId.value());
  // The payload is the body without its two tokens; a body of just the tokens gives an empty
  // payload. An entity with no recorded type is passed on with an empty type name.
  Layout l = decodePayload(m, body.substr(1, body.size() - 2),
                           it == types.end() ? std::string() : it->second, orphanType, orphanId);
  *comment = l.known ? l.comment : "payload not decoded";
  return m;
}

// --- Parsing a line ----------------------------------------------------------------------

class LineParser {
 public:
  explicit LineParser(Orb::String8 text) : text_(std::move(text)) {}

  [[noreturn]] void fail(std::string const& what) const {
    Orb::throwRangeException(Orb::String8(what + " at column " + std::to_string(pos_)));
  }
  // The reading methods call this first, so blanks may stand between any two tokens, also inside
  // the parentheses of an item.
  void skipBlanks() {
    while (pos_ < text_.size() && (text_.data()[pos_] == ' ' || text_.data()[pos_] == '\t')) ++pos_;
  }
  bool atEnd() {
    skipBlanks();
    return pos_ >= text_.size();
  }
  // Moves past lit only when it matches, though blanks are skipped either way. That lets bytesOf
  // try ":" and then "!" at the same place.
  bool take(std::string_view lit) {
    skipBlanks();
    if (text_.view().substr(pos_).starts_with(lit)) {
      pos_ += lit.size();
      return true;
    }
    return false;
  }
  void need(std::string_view lit) {
    if (!take(lit)) fail("expected \"" + std::string(lit) + "\"");
  }
  // Returns an empty string when no letter or digit comes next; parseItem reports that as an
  // error.
  std::string word() {
    skipBlanks();
    std::size_t const b = pos_;
    while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_.data()[pos_])))
      ++pos_;
    return std::string(text_.view().substr(b, pos_ - b));
  }
  template <class T>
  T read() {
    // The framework's own text parser reads the value and pos_ moves to where it stopped. When it
    // throws, pos_ still stands at the start of the value.
    skipBlanks();
    std::size_t const at = pos_;
    Orb::StrepIterator it(text_, pos_);
    Orb::StrepIterator const end(text_, text_.size());
    T v = Orb::sequenceToValue(it, end, static_cast<T*>(nullptr));
    pos_ = it.position();
    (void)at;
    return v;
  }
  std::uint64_t number(std::uint64_t max) {
    skipBlanks();
    std::size_t const at = pos_;
    // Read as a 64-bit signed number so that a negative or too large input is seen and refused
    // instead of wrapping: 256 with max 0xff fails rather than becoming 0. pos_ goes back first,
    // so the column names the start of the number.
    long long v = read<long long>();
    if (v < 0 || static_cast<unsigned long long>(v) > max) {
      pos_ = at;
      fail("number out of range 0.." + std::to_string(max));
    }
    return static_cast<std::uint64_t>(v);
  }
  std::int32_t signed32() {
    skipBlanks();
    std::size_t const at = pos_;
    long long v = read<long long>();
    if (v < INT32_MIN || v > INT32_MAX) {
      pos_ = at;
      fail("number out of the range of a 32-bit signed number");
    }
    return static_cast<std::int32_t>(v);
  }
  std::string string() {
    skipBlanks();
    // The opening quote is demanded here, so an unquoted word gets this message and its column.
    if (pos_ >= text_.size() || text_.data()[pos_] != '\'') fail("expected a quoted string");
    return std::string(read<Orb::String8>().view());
  }
  std::size_t position() const { return pos_; }

 private:
  Orb::String8 text_;
  // Index of the next unread character. fail prints it as it is, so columns count from 0.
  std::size_t pos_ = 0;
};

// The line without its comment: '#' outside a quoted string ends it.
std::string_view withoutComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char const c = line[i];
    // Inside quotes a backslash takes the next character with it, so an escaped quote does not end
    // the string. In str('a#b') # note the first '#' is kept and the line is cut before the
    // second. Since textOf appends its comment after such a '#', its output can be given to
    // bytesOf unchanged.
    if (quoted && c == '\\')
      ++i;
    else if (c == '\'')
      quoted = !quoted;
    else if (!quoted && c == '#')
      return line.substr(0, i);
  }
  return line;
}

Item parseItem(LineParser& p) {
  std::size_t const at = p.position();
  std::string const name = p.word();
  // The index found here is the ItemKind, which relies on the names and the enumeration having the
  // same order.
  int k = 0;
  while (k < static_cast<int>(std::size(kItemNames)) && name != kItemNames[k]) ++k;
  if (name.empty() || k == static_cast<int>(std::size(kItemNames)))
    p.fail("expected an item (bool, u8, s32, u32, f64, str, id, type, section, piece, raw)");
  (void)at;
  Item i{static_cast<ItemKind>(k)};
  p.need("(");
  switch (i.kind) {
    case ItemKind::Bool:
      i.n = p.read<bool>() ? 1 : 0;
      break;
    case ItemKind::U8:
      i.n = p.number(0xff);
      break;
    case ItemKind::Section:
      i.n = p.number(0xff);
      break;
    case ItemKind::S32:
      // Stored as its unsigned 32 bits, the form that encode and render expect: -1 becomes
      // 4294967295.
      i.n = static_cast<std::uint32_t>(p.signed32());
      break;
    case ItemKind::U32:
      i.n = p.number(0xffffffffu);
      break;
    case ItemKind::F64:
      i.d = p.read<double>();
      break;
    case ItemKind::Id:
      i.n = p.number(0xffffffffu);
      p.need("/");
      i.m = p.number(0xffffffffu);
      break;
    case ItemKind::Piece:
      // n is the offset and m the whole length. The byte count of the piece is not written in the
      // line; encode takes it from the string.
      i.n = p.number(0xffffffffu);
      p.need("/");
      i.m = p.number(0xffffffffu);
      p.need(",");
      i.bytes = p.string();
      break;
    case ItemKind::Str:
    case ItemKind::Type:
    case ItemKind::Raw:
      i.bytes = p.string();
      break;
  }
  p.need(")");
  return i;
}

void put32(std::string& out, std::uint64_t v) {
  char b[4];
  nbo::detail::put32(b, static_cast<std::uint32_t>(v));
  out.append(b, 4);
}

// The inverse of the read functions above: each kind must be written exactly as it is read there,
// or the check at the end of bytesOf refuses the line.
void encode(Item const& i, std::string& out) {
  switch (i.kind) {
    case ItemKind::Bool:
    case ItemKind::U8:
      out += static_cast<char>(i.n);
      break;
    case ItemKind::S32:
    case ItemKind::U32:
      put32(out, i.n);
      break;
    case ItemKind::F64: {
      // The bit pattern is written, not a converted value, with the high word first.
      std::uint64_t const b = std::bit_cast<std::uint64_t>(i.d);
      put32(out, b >> 32);
      put32(out, b & 0xffffffffu);
      break;
    }
    case ItemKind::Str:
    case ItemKind::Type:
      // The length counts the bytes of the string, which follow it without a terminator: 'abc'
      // takes seven bytes.
      put32(out, i.bytes.size());
      out += i.bytes;
      break;
    case ItemKind::Id:
      put32(out, i.n);
      put32(out, i.m);
      break;
    case ItemKind::Section:
      out += static_cast<char>(nbo::kSectionMark);
      out += static_cast<char>(i.n);
      break;
    case ItemKind::Piece:
      // Whole length, offset, count, then the bytes: piece(0/10,'abc') writes 10, 0, 3 and abc,
      // fifteen bytes in all.
      put32(out, i.m);
      put32(out, i.n);
      put32(out, i.bytes.size());
      out += i.bytes;
      break;
    case ItemKind::Raw:
      // No length and no mark, so raw bytes land in the frame just as given.
      out += i.bytes;
      break;
  }
}

}  // namespace

std::string MessageText::textOf(std::string_view frame) {
  std::string comment, orphanType;
  std::uint64_t orphanId = 0;
  Message const m = decodeFrame(frame, types_, &comment, &orphanType, &orphanId);
  // An id of 0 means that no orphan message was decoded. Recording the type here is what lets
  // later messages of that entity be read by layout; an earlier type for the same id is replaced.
  if (orphanId) types_[orphanId] = orphanType;
  return render(m) + " # " + comment;
}

std::string MessageText::bytesOf(std::string_view line) {
  std::string_view const code = withoutComment(line);
  LineParser p{Orb::String8(code)};
  // A line that is blank or holds only a comment is no error and gives an empty string, which no
  // message can be.
  if (p.atEnd()) return std::string();
  Message m;
  struct Field {
    char const* name;
    std::uint64_t max;
  };
  // The header fields are all required and have a fixed order, the one render writes.
  p.need("entity=");
  std::uint32_t const low = static_cast<std::uint32_t>(p.number(0xffffffffu));
  p.need("/");
  std::uint32_t const high = static_cast<std::uint32_t>(p.number(0xffffffffu));
  m.h.entityId = Orb::EntityId(low, high);
  p.need("attr=");
  m.h.attrId = p.signed32();
  p.need("sizeFlag=");
  m.h.sizeFlag = static_cast<std::uint8_t>(p.number(0xff));
  p.need("fixedSize=");
  m.h.fixedSize = static_cast<std::uint32_t>(p.number(0xffffffffu));
  p.need("reserved=");
  m.h.reserved = static_cast<std::uint32_t>(p.number(0xffffffffu));
  p.need("kind=");
  m.h.kind = static_cast<std::uint8_t>(p.number(0xff));
  p.need("length=");
  std::size_t const lengthAt = p.position();
  // The stated length does not shape the frame; it is compared with the real size once the frame
  // is built.
  m.length = static_cast<std::uint32_t>(p.number(nbo::kMaxFrameSize));
  if (p.take(":"))
    m.framed = true;
  else if (p.take("!"))
    m.framed = false;
  else
    p.fail("expected \":\" or \"!\" before the payload");
  while (!p.atEnd()) m.items.push_back(parseItem(p));
  // decodeFrame reads a body without tokens as at most one raw item, so no other form could be
  // read back the same.
  if (!m.framed &&
      (m.items.size() > 1 || (m.items.size() == 1 && m.items[0].kind != ItemKind::Raw)))
    p.fail("a body without tokens is one raw item");

  std::string frame;
  // Holds the place of the length, which is filled in once the whole frame has been built.
  put32(frame, 0);
  put32(frame, m.h.entityId.low);
  put32(frame, m.h.entityId.high);
  put32(frame, static_cast<std::uint32_t>(m.h.attrId));
  frame += static_cast<char>(m.h.sizeFlag);
  put32(frame, m.h.fixedSize);
  put32(frame, m.h.reserved);
  frame += static_cast<char>(m.h.kind);
  if (m.framed) frame += static_cast<char>(Orb::Connection::Out::kTransactOpen);
  for (Item const& i : m.items) {
    encode(i, frame);
    // Tested after each item, so that a long line stops at the first item that passes the limit
    // instead of building the whole frame.
    if (frame.size() > nbo::kMaxFrameSize)
      Orb::throwRangeException(
          Orb::String8("message longer than " + std::to_string(nbo::kMaxFrameSize) + " bytes"));
  }
  if (m.framed) frame += static_cast<char>(Orb::Connection::Out::kTransactClose);
  if (frame.size() < nbo::kMinFrameSize || frame.size() > nbo::kMaxFrameSize)
    Orb::throwRangeException(Orb::String8("a message is " + std::to_string(nbo::kMinFrameSize) +
                                          ".." + std::to_string(nbo::kMaxFrameSize) +
                                          " bytes, this one " + std::to_string(frame.size())));
  nbo::detail::put32(frame.data(), static_cast<std::uint32_t>(frame.size()));
  // The header takes 26 bytes and the tokens 2, so a framed message with no items needs length=28,
  // and one with a single u32 needs length=32.
  if (frame.size() != m.length)
    Orb::throwRangeException(Orb::String8("length=" + std::to_string(m.length) +
                                          " but the message is " + std::to_string(frame.size()) +
                                          " bytes at column " + std::to_string(lengthAt)));

  // The items must be the ones the layout reads back (a single raw item is taken as it is:
  // deliberate bytes, the way to send a peer what no layout describes).
  std::string comment, orphanType;
  std::uint64_t orphanId = 0;
  // types_ is only read during this decoding; a type found in the frame stays in the local
  // variables until the line has been accepted.
  Message const back = decodeFrame(frame, types_, &comment, &orphanType, &orphanId);
  bool const rawOnly = m.items.size() == 1 && m.items[0].kind == ItemKind::Raw;
  // Markers, sync modes and orphan messages have a layout of their own, whatever the entity. Any
  // other message of an entity without a recorded type would read back as raw bytes and never
  // match, so its items are taken unchecked.
  bool const knownEntity = m.h.kind == nbo::kKindTransactionMarker ||
                           m.h.attrId == nbo::kSyncModeAttrId || m.h.attrId == nbo::kOrphanAttrId ||
                           types_.count(m.h.entityId.value());
  // Comparing the text catches a wrong kind that the bytes alone would hide: u32(5) where the
  // layout has an s32 encodes alike but renders differently, and is refused.
  if (m.framed && !rawOnly && knownEntity && render(back) != render(m))
    Orb::throwRangeException(Orb::String8(
        "the items do not fit the message's layout (" +
        (comment == "payload not decoded" ? std::string("read as ") + render(back) : comment) +
        ")"));
  // Done last, so a refused line records nothing. A raw item whose bytes read as an orphan message
  // records its type as well.
  if (orphanId) types_[orphanId] = orphanType;
  return frame;
}

}  // namespace Cli
