/*
 * Converts values to a readable text form and back. Each writer returns a String8; each reader
 * skips leading blanks, takes the longest token it knows, moves the iterator past it and the
 * blanks after it, or throws a RangeException that names the column. Readers look only at the
 * bytes before the end iterator, through Span. Entities are written with a serial number from a
 * process-wide table, and a reference reads back only while that entity is alive and still has the
 * same type and name.
 */
#include "Orb/Strep.h"

#include <cxxabi.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

#include "EntityRefs.h"
#include "Orb/Assert.h"
#include "Orb/Type.h"

namespace Orb {

String8 format(char const* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  // An encoding error yields an empty string.
  if (n < 0) return String8();
  // vsnprintf returns the full length without the final NUL, so 255 characters still fit the
  // buffer, while 256 were cut and need the second pass with 257 bytes.
  if (static_cast<std::size_t>(n) < sizeof small) return String8(small, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first pass used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  std::vsnprintf(big.data(), big.size(), fmt, ap);
  va_end(ap);
  return String8(big.data(), static_cast<std::size_t>(n));
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// A fixed set, independent of the locale and defined for negative char values, unlike
// std::isspace.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Lower case only, as the writer emits; an escape such as \x4A is therefore rejected.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The readers work on the bytes of it's text up to end's position.
struct Span {
  // Borrowed from the iterator's text, so a Span must not outlive it.
  char const* base;
  std::size_t limit;

  Span(StrepIterator const& it, StrepIterator const& end)
      : base(it.text().data()), limit(end.position()) {
    ORB_ASSERT(limit <= it.text().size() && it.position() <= limit);
  }
  // Subtracts rather than adding pos and n, which could wrap. This needs pos <= limit; a larger
  // pos would itself wrap and seem to have room.
  bool has(std::size_t pos, std::size_t n = 1) const { return limit - pos >= n; }
  bool at(std::size_t pos, char const* lit) const {
    std::size_t n = std::strlen(lit);
    return has(pos, n) && std::memcmp(base + pos, lit, n) == 0;
  }
};

void skipBlanks(StrepIterator& it, StrepIterator const& end) {
  Span s(it, end);
  std::size_t p = it.position();
  while (p < s.limit && isBlank(s.base[p])) ++p;
  it += p - it.position();
}

// Columns are byte positions counted from 0, so an error on the first byte reports column 0.
[[noreturn]] void expected(char const* what, std::size_t column) {
  throw RangeException(format("expected %s at column %lld", what, static_cast<long long>(column)),
                       {});
}

// Moves `it` to pos and past the whitespace that follows.
void finish(StrepIterator& it, StrepIterator const& end, std::size_t pos) {
  it += pos - it.position();
  skipBlanks(it, end);
}

// The digits of an unsigned decimal at pos, accumulated into *v; returns the position
// after them, or pos when there are none. *overflow is set past 2^64 - 1.
std::size_t readDigits(Span const& s, std::size_t pos, unsigned long long* v, bool* overflow) {
  *v = 0;
  *overflow = false;
  std::size_t p = pos;
  while (p < s.limit && isDigit(s.base[p])) {
    unsigned d = static_cast<unsigned>(s.base[p] - '0');
    // Tested before multiplying: v * 10 + d fits exactly when v <= (max - d) / 10. With v =
    // 1844674407370955161 the digit 5 passes and gives the maximum, while 6 lowers the bound to
    // ...160 and sets the flag. The remaining digits are still consumed, but *v has wrapped, so
    // callers must look at the flag first.
    if (*v > (std::numeric_limits<unsigned long long>::max() - d) / 10) *overflow = true;
    *v = *v * 10 + d;
    ++p;
  }
  return p;
}

// The extent of a real number at pos (after an optional minus sign): digits, an optional
// fraction and an optional exponent, or inf or nan. Returns the end, or pos on no match.
struct RealSyntax {
  std::size_t end;
  bool negative;
  enum { Finite, Inf, NaN } kind;
};

RealSyntax scanReal(Span const& s, std::size_t pos) {
  // end starts out as pos, which means no match, and the early returns below leave it there. So
  // "1.", "1e+" and ".5" are rejected as a whole rather than read in part, while "-1.5e3" matches
  // all six characters.
  RealSyntax r{pos, false, RealSyntax::Finite};
  std::size_t p = pos;
  if (p < s.limit && s.base[p] == '-') {
    r.negative = true;
    ++p;
  }
  if (s.at(p, "inf")) {
    r.kind = RealSyntax::Inf;
    r.end = p + 3;
    return r;
  }
  if (s.at(p, "nan")) {
    r.kind = RealSyntax::NaN;
    r.end = p + 3;
    return r;
  }
  auto digits = [&](std::size_t q) {
    while (q < s.limit && isDigit(s.base[q])) ++q;
    return q;
  };
  std::size_t q = digits(p);
  if (q == p) return r;
  if (q < s.limit && s.base[q] == '.') {
    std::size_t f = digits(q + 1);
    if (f == q + 1) return r;
    q = f;
  }
  if (q < s.limit && s.base[q] == 'e') {
    std::size_t e = q + 1;
    // A sign belongs to the exponent only if at least one digit follows it.
    if (e < s.limit && (s.base[e] == '+' || s.base[e] == '-')) ++e;
    std::size_t x = digits(e);
    if (x == e) return r;
    q = x;
  }
  r.end = q;
  return r;
}

template <class F>
F readReal(StrepIterator& it, StrepIterator const& end) {
  skipBlanks(it, end);
  Span s(it, end);
  std::size_t start = it.position();
  RealSyntax r = scanReal(s, start);
  if (r.end == start) expected("a real number", start);
  F v;
  if (r.kind == RealSyntax::Inf) {
    v = std::numeric_limits<F>::infinity();
  } else if (r.kind == RealSyntax::NaN) {
    v = std::numeric_limits<F>::quiet_NaN();
  } else {
    // Parses just the extent that scanReal accepted, so from_chars cannot take more, and the
    // assertion checks that it took no less. It handles the minus sign itself, which is why this
    // path returns without copysign.
    auto res = std::from_chars(s.base + start, s.base + r.end, v, std::chars_format::general);
    // Syntactically fine but not representable, for example 1e999 read as a double.
    if (res.ec == std::errc::result_out_of_range) expected("a real number within range", start);
    ORB_ASSERT(res.ec == std::errc() && res.ptr == s.base + r.end);
    finish(it, end, r.end);
    return v;
  }
  finish(it, end, r.end);
  // Only inf and nan get here. copysign works for nan too, so "-nan" keeps the sign that
  // valueToStrep(double) writes.
  return std::copysign(v, r.negative ? F(-1) : F(1));
}

}  // namespace

// --- Writers ---------------------------------------------------------------------------

String8 valueToStrep(String8 const& v) {
  std::string out;
  // Exact when nothing needs escaping: the text and its two quotes.
  out.reserve(v.size() + 2);
  out += '\'';
  // The unsigned type matters: as negative values, bytes from 0x80 up would give a negative index
  // into kHex.
  for (unsigned char c : v.view()) {
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Everything outside printable ASCII becomes two hex digits, so the output is plain ASCII.
        // Byte 0x1b gives digits 1 and 11, written as \x1b.
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
  return String8(out);
}

// Without this overload a string literal would convert to bool, a standard conversion, in
// preference to String8.
String8 valueToStrep(char const* v) { return valueToStrep(String8(v)); }

String8 valueToStrep(bool v) { return v ? "True" : "False"; }

String8 valueToStrep(long long v) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no NUL, so the
  // length comes from the returned pointer.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String8(buf, static_cast<std::size_t>(r.ptr - buf));
}

String8 valueToStrep(unsigned long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String8(buf, static_cast<std::size_t>(r.ptr - buf));
}

// The shortest form reads back exactly as a double, but read through long double and
// then rounded to double it can land on the midpoint between two doubles and round the
// wrong way (about one double in ten thousand). Those get 21 significant digits, which
// read back exactly either way.
String8 valueToStrep(double v) {
  // Infinities and nan are spelled out here, so that they match the tokens scanReal looks for.
  if (std::isnan(v)) return std::signbit(v) ? "-nan" : "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  long double back;
  auto b = std::from_chars(buf, r.ptr, back);
  // A precision of 20 counts digits after the point; with the one before it that makes 21.
  if (b.ec != std::errc() || static_cast<double>(back) != v)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long double>(v),
                      std::chars_format::scientific, 20);
  return String8(buf, static_cast<std::size_t>(r.ptr - buf));
}

// --- Fixed tokens ----------------------------------------------------------------------

void needString(StrepIterator& it, StrepIterator const& end, char const* pattern) {
  // A blank in the pattern matches any run of whitespace, even none; everything else must match
  // byte for byte. "Entity (" thus accepts both "Entity(" and "Entity  (". On failure the iterator
  // stays at the piece that did not match, past those that did.
  char const* p = pattern;
  while (*p) {
    if (*p == ' ') {
      skipBlanks(it, end);
      ++p;
      continue;
    }
    char const* q = p;
    while (*q && *q != ' ') ++q;
    std::size_t n = static_cast<std::size_t>(q - p);
    Span s(it, end);
    std::size_t col = it.position();
    if (!s.has(col, n) || std::memcmp(s.base + col, p, n) != 0) {
      // Built by appending: GCC 12 at -O3 misreads operator+ here as an overlapping copy.
      std::string lit(1, '"');
      lit.append(p, n).push_back('"');
      expected(lit.c_str(), col);
    }
    it += n;
    p = q;
  }
}

// --- Readers ---------------------------------------------------------------------------

String8 sequenceToValue(StrepIterator& it, StrepIterator const& end, String8*) {
  // The unnamed pointer parameter only selects the overload by result type; it is not read, here
  // or in the other readers.
  skipBlanks(it, end);
  Span s(it, end);
  std::size_t p = it.position();
  if (p >= s.limit || s.base[p] != '\'') expected("a quoted string", p);
  ++p;
  std::string out;
  for (;;) {
    if (p >= s.limit) expected("the closing \"'\"", p);
    unsigned char c = static_cast<unsigned char>(s.base[p]);
    if (c == '\'') break;
    if (c == '\\') {
      // The NUL stands for "nothing follows", so a backslash at the very end reaches the error
      // below like an unknown escape.
      char e = p + 1 < s.limit ? s.base[p + 1] : '\0';
      switch (e) {
        case '\\':
        case '\'':
          out += e;
          p += 2;
          continue;
        case 'n':
          out += '\n';
          p += 2;
          continue;
        case 'r':
          out += '\r';
          p += 2;
          continue;
        case 't':
          out += '\t';
          p += 2;
          continue;
        case 'x':
          // Four bytes are needed: backslash, x and two digits. In \x4a the digits are 4 and 10,
          // giving 4 * 16 + 10 = 74, the letter J. Too few bytes or a bad digit leaves the switch
          // and throws.
          if (s.has(p, 4)) {
            int hi = hexValue(s.base[p + 2]), lo = hexValue(s.base[p + 3]);
            if (hi >= 0 && lo >= 0) {
              out += static_cast<char>(hi * 16 + lo);
              p += 4;
              continue;
            }
          }
          break;
        default:
          break;
      }
      expected("an escape (\\\\ \\' \\n \\r \\t \\xhh)", p);
    }
    // The writer escapes such bytes, so a raw one, even a newline or a UTF-8 byte, is not accepted
    // inside the quotes.
    if (c < 0x20 || c >= 0x7f) expected("a printable character or an escape", p);
    // A run of plain characters at once.
    std::size_t q = p + 1;
    // The byte at p has passed the checks above, so the run holds at least one character and the
    // outer loop advances.
    while (q < s.limit) {
      unsigned char d = static_cast<unsigned char>(s.base[q]);
      if (d == '\'' || d == '\\' || d < 0x20 || d >= 0x7f) break;
      ++q;
    }
    out.append(s.base + p, q - p);
    p = q;
  }
  // p is at the closing quote, which is consumed too.
  finish(it, end, p + 1);
  return String8(out);
}

bool sequenceToValue(StrepIterator& it, StrepIterator const& end, bool*) {
  skipBlanks(it, end);
  Span s(it, end);
  std::size_t p = it.position();
  // Only the prefix is compared: for "Truex" the value is true and the "x" is left for the caller
  // to deal with.
  if (s.at(p, "True")) {
    finish(it, end, p + 4);
    return true;
  }
  if (s.at(p, "False")) {
    finish(it, end, p + 5);
    return false;
  }
  expected("True or False", p);
}

long long sequenceToValue(StrepIterator& it, StrepIterator const& end, long long*) {
  skipBlanks(it, end);
  Span s(it, end);
  std::size_t start = it.position();
  // A minus sign is allowed, a plus sign is not, and no blank may stand between sign and digits.
  bool negative = start < s.limit && s.base[start] == '-';
  std::size_t digits = start + (negative ? 1 : 0);
  unsigned long long mag;
  bool overflow;
  std::size_t after = readDigits(s, digits, &mag, &overflow);
  if (after == digits) expected("an integer", start);
  // The negative range reaches one further: the magnitude may be 9223372036854775808 after a minus
  // sign, but only ...807 without one.
  unsigned long long limit =
      negative ? 1ull + static_cast<unsigned long long>(std::numeric_limits<long long>::max())
               : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (overflow || mag > limit) expected("an integer within 64 bits", start);
  finish(it, end, after);
  if (!negative) return static_cast<long long>(mag);
  // The largest negative magnitude does not fit a long long, so it cannot be cast and negated like
  // the others and is returned as the constant.
  return mag == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(mag);
}

unsigned long long sequenceToValue(StrepIterator& it, StrepIterator const& end,
                                   unsigned long long*) {
  skipBlanks(it, end);
  Span s(it, end);
  std::size_t start = it.position();
  unsigned long long v;
  bool overflow;
  std::size_t after = readDigits(s, start, &v, &overflow);
  // A minus sign is no digit, so "-1" ends up here and not in the range error.
  if (after == start) expected("an unsigned integer", start);
  if (overflow) expected("an unsigned integer within 64 bits", start);
  finish(it, end, after);
  return v;
}

double sequenceToValue(StrepIterator& it, StrepIterator const& end, double*) {
  return readReal<double>(it, end);
}

long double sequenceToValue(StrepIterator& it, StrepIterator const& end, long double*) {
  return readReal<long double>(it, end);
}

// Puts the attribute's name before the message and keeps the ids of the original exception.
void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attr) {
  std::string msg = "attribute ";
  msg += attr.view();
  msg += ": ";
  msg += e.text().view();
  throw RangeException(String8(msg), e.ids());
}

void throwStrepJunk(StrepIterator const& it, String8 const& text) {
  // Built by hand rather than with %s so that a text holding NUL bytes is kept whole.
  std::string msg =
      format("junk at column %lld deserializing ", static_cast<long long>(it.position())).str();
  msg += text.view();
  throw RangeException(String8(msg), Exception::IdBitArray());
}

// --- Entity references -----------------------------------------------------------------

namespace {

// The entities that have been written as references, by serial and by address. Never
// destroyed: entities may outlive static destruction.
struct EntityRefs {
  std::mutex mutex;
  // Both maps hold plain pointers and no counts. An entity that was written has to be taken out by
  // entityReferenceForget before its memory goes, or its serial would lead to a dead object.
  std::unordered_map<std::uint64_t, Entity const*> bySerial;
  std::unordered_map<Entity const*, std::uint64_t> byEntity;
  // Serials only go up and are not handed out again, so an old reference cannot come to mean a
  // newer entity at the same address.
  std::uint64_t next = 1;
  // Entries in the table, kept as an atomic so that it can be read without the mutex.
  std::atomic<std::size_t> size{0};
};

EntityRefs& entityRefs() {
  static EntityRefs* const refs = new EntityRefs;
  return *refs;
}

String8 typeShortName(Entity const* e) {
  // An entity without a framework type is written as "Entity"; the reader compares against the
  // same fallback.
  OrbType const* t = e->fwkType();
  return t ? t->name() : String8("Entity");
}

String8 demangled(std::type_info const& t) {
  int status = 0;
  // The result is allocated with malloc and must be freed here. On failure it is null, which free
  // accepts, and the mangled name is returned instead.
  char* d = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  String8 r = status == 0 && d ? String8(d) : String8(t.name());
  std::free(d);
  return r;
}

}  // namespace

namespace detail {

void entityReferenceForget(Entity const* e) noexcept {
  EntityRefs& refs = entityRefs();
  // With an empty table there is nothing to forget, so destroying entities costs one atomic load
  // as long as no reference has been written.
  if (refs.size.load(std::memory_order_acquire) == 0) return;
  std::lock_guard<std::mutex> lock(refs.mutex);
  auto i = refs.byEntity.find(e);
  if (i == refs.byEntity.end()) return;
  // The serial is needed for the other map, so that erase has to come before i is invalidated.
  refs.bySerial.erase(i->second);
  refs.byEntity.erase(i);
  refs.size.fetch_sub(1, std::memory_order_release);
}

}  // namespace detail

String8 valueToStrepOfRawPtr(void const* p, std::type_info const& type) {
  if (!p) return "None";
  // A void pointer may only be cast back to the type it was made from, which is what type tells. A
  // PtrInterface then needs the dynamic_cast to reach its Entity.
  Entity const* e = nullptr;
  if (type == typeid(Entity))
    e = static_cast<Entity const*>(p);
  else if (type == typeid(PtrInterface))
    e = dynamic_cast<Entity const*>(static_cast<PtrInterface const*>(p));
  ORB_ASSERT(e && "a reference is written of an Entity or a PtrInterface that is one");
  std::uint64_t serial;
  {
    EntityRefs& refs = entityRefs();
    std::lock_guard<std::mutex> lock(refs.mutex);
    // next is used up only if the entity is new, so an entity keeps its serial: the first one
    // written gets 1, the second 2, and the first written again still 1.
    auto [i, added] = refs.byEntity.try_emplace(e, refs.next);
    if (added) {
      refs.bySerial.emplace(refs.next++, e);
      refs.size.fetch_add(1, std::memory_order_release);
    }
    // Copied while the lock is held; the text is built afterwards without it.
    serial = i->second;
  }
  // Gives, for example, Entity('Port', 'p1', 7), with both strings quoted and escaped by the
  // string writer.
  std::string out = "Entity(";
  out += valueToStrep(typeShortName(e)).view();
  out += ", ";
  out += valueToStrep(String8(e->name())).view();
  out += ", ";
  // The cast names one overload; where std::uint64_t is unsigned long the call would be ambiguous.
  out += valueToStrep(static_cast<unsigned long long>(serial)).view();
  out += ")";
  return String8(out);
}

// Reads what valueToStrepOfRawPtr wrote. "None" gives a null pointer, while a reference that no
// longer resolves throws, so the two cannot be confused.
Ptr<Entity> sequenceToValueOfPtr(StrepIterator& it, StrepIterator const& end) {
  skipBlanks(it, end);
  std::size_t start = it.position();
  if (Span(it, end).at(start, "None")) {
    finish(it, end, start + 4);
    return nullptr;
  }
  needString(it, end, "Entity (");
  String8 typeName = sequenceToValue(it, end, static_cast<String8*>(nullptr));
  needString(it, end, ",");
  String8 name = sequenceToValue(it, end, static_cast<String8*>(nullptr));
  needString(it, end, ",");
  unsigned long long serial = sequenceToValue(it, end, static_cast<unsigned long long*>(nullptr));
  needString(it, end, ") ");
  {
    EntityRefs& refs = entityRefs();
    // Held while the entity is looked at; entityReferenceForget needs the same mutex to drop the
    // entry.
    std::lock_guard<std::mutex> lock(refs.mutex);
    auto i = refs.bySerial.find(serial);
    if (i != refs.bySerial.end()) {
      Entity const* e = i->second;
      // A zero count means the entity is already being destroyed though its entry is still there,
      // so it is treated as not found.
      bool alive = (e->referenceWord() & PtrInterface::kZeroMask) != 0;
      // The serial alone is not enough: an entity renamed since the text was written no longer
      // matches.
      if (alive && typeShortName(e) == typeName && String8(e->name()) == name)
        return Ptr<Entity>(const_cast<Entity*>(e));
    }
  }
  std::string msg = "no live entity ";
  // Quotes the reference as it stood in the input. Reading it also consumed the blanks after it,
  // which are trimmed off again.
  std::string ref(it.text().data() + start, it.position() - start);
  while (!ref.empty() && isBlank(ref.back())) ref.pop_back();
  msg += ref;
  msg += format(" at column %lld", static_cast<long long>(start)).view();
  throw RangeException(String8(msg), {});
}

// Reports the whole text between the two iterators, without the blanks around it, and the column
// of its first other character: " abc " from position 0 gives "abc" at column 1. Both iterators
// must belong to the same text, begin not after end.
void cannotConvert(StrepIterator const& begin, StrepIterator const& end, std::type_info const& to) {
  char const* base = begin.text().data();
  std::size_t b = begin.position(), e = end.position();
  ORB_ASSERT(b <= e && e <= begin.text().size());
  while (b < e && isBlank(base[b])) ++b;
  while (e > b && isBlank(base[e - 1])) --e;
  std::string msg = "cannot convert ";
  msg += std::string(base + b, e - b);
  msg += " to ";
  msg += demangled(to).view();
  msg += format(" at column %lld", static_cast<long long>(b)).view();
  throw RangeException(String8(msg), {});
}

}  // namespace Orb
