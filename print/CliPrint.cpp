// The command-output printer: structure calls, content calls, the format scanner, the C
// interface and control-c.
#include "print/CliPrint"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "print/cliprint.h"

namespace cliprint {

uint32_t Printer::outputFormat = 2;

namespace {

// Set by the SIGINT handler, possibly in another thread; lock-free, so safe in a handler.
std::atomic<int> interruptFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);

void checkInterrupted() {
  if (interruptFlag.load(std::memory_order_relaxed)) throw sigintException();
}

void reportNoStream(const char* what, int fd, int error) {
  std::fprintf(stderr, "cliprint: cannot %s descriptor %d for output (%s); output is discarded\n",
               what, fd, std::strerror(error));
}

// Ends a va_list also when a member list throws.
struct VaEnd {
  va_list& args;
  ~VaEnd() { va_end(args); }
};

// --- Writing. A printer belongs to one thread, so the stream's lock is not taken per byte.

inline void put(FILE* fp, char c) { putc_unlocked(c, fp); }
// Room for n bytes in the stream's buffer. A line-buffered or unbuffered stream shows none
// (glibc keeps its write end at the write pointer, or behind it once fwrite has filled a
// line-buffered stream's buffer past it), so it takes fwrite's path with its flushing rules.
inline bool hasRoom(FILE* fp, size_t n) {
#ifdef __GLIBC__
  return fp->_IO_write_end - fp->_IO_write_ptr >= static_cast<ptrdiff_t>(n);
#else
  (void)fp;
  (void)n;
  return false;
#endif
}

inline void put(FILE* fp, const char* p, size_t n) {
#ifdef __GLIBC__
  // Straight into the stream's buffer when it has room, as glibc's own putc_unlocked does.
  if (hasRoom(fp, n)) {
    std::memcpy(fp->_IO_write_ptr, p, n);
    fp->_IO_write_ptr += n;
    return;
  }
#endif
  fwrite_unlocked(p, 1, n, fp);
}
template <size_t N>
inline void putLiteral(FILE* fp, const char (&s)[N]) {
  put(fp, s, N - 1);
}

// --- JSON text. Each piece a JSON call writes (a member, an opener) is formatted straight
// into the stream's buffer, checking room as it goes and never past a text's terminator
// read twice. When the buffer runs out first, nothing is committed and the piece is
// formatted again into a stack buffer handed to fwrite, or, for a very long text, a slice
// at a time: one stream call per piece at most, and the same bytes and the same flushing
// either way.

// A place to format into: [w, end).
struct Cursor {
  char* w;
  char* end;
  bool has(size_t n) const { return end - w >= static_cast<ptrdiff_t>(n); }
};

// The free part of the stream's buffer; empty when hasRoom(fp, 1) is false.
inline Cursor room(FILE* fp) {
#ifdef __GLIBC__
  // Two word loads: the write pointer was just stored by the previous piece, and one wide
  // load of both fields (which the compiler likes to make) cannot take it from the store.
  char* w = fp->_IO_write_ptr;
  __asm__("" : "+r"(w));
  char* end = fp->_IO_write_end;
  if (end > w) return {w, end};
#else
  (void)fp;
#endif
  return {nullptr, nullptr};
}
inline void commit(FILE* fp, char* end) {
#ifdef __GLIBC__
  fp->_IO_write_ptr = end;
#else
  (void)fp;
  (void)end;
#endif
}

constexpr size_t kStage = 2048;

// Runs format(Cursor&) -> bool on the stream's buffer, then on a stack buffer; false
// (nothing written) when neither had room.
template <class Format>
inline bool emit(FILE* fp, Format&& format) {
  Cursor c = room(fp);
  if (c.w && format(c)) {
    commit(fp, c.w);
    return true;
  }
  char stage[kStage];
  c = {stage, stage + kStage};
  if (!format(c)) return false;
  put(fp, stage, static_cast<size_t>(c.w - stage));
  return true;
}

// Length of the valid UTF-8 sequence starting at p (a byte >= 0x80), 0 if there is none:
// no overlong forms, no surrogates, nothing above U+10FFFF. Stops at the terminator.
size_t utf8Sequence(const unsigned char* p) {
  auto cont = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  unsigned char c = p[0];
  if (c >= 0xc2 && c <= 0xdf) return cont(p[1]) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return p[1] >= lo && p[1] <= hi && cont(p[2]) && cont(p[3]) ? 4 : 0;
  }
  return 0;
}

// Texts are read eight bytes at a time, also past the terminator as long as the word stays
// in the terminator's page (as the C library's own string functions do). Sanitizer builds
// read byte by byte, so that they can still see every real overread.
#if defined(__SANITIZE_ADDRESS__)
#define CLIPRINT_WORDWISE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define CLIPRINT_WORDWISE 0
#endif
#endif
#ifndef CLIPRINT_WORDWISE
#define CLIPRINT_WORDWISE 1
#endif

inline bool wordInPage(const unsigned char* s) {
  return CLIPRINT_WORDWISE && (reinterpret_cast<uintptr_t>(s) & 4095) <= 4096 - 8;
}

// A mask whose lowest set bit is the top bit of the first byte of v (in memory order) that
// needs more than a copy: the terminator, a byte below 0x20, '"', '\\', or one that is not
// ASCII. (Borrows may set bits above the first such byte, never below it.)
inline uint64_t careMask(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t quote = v ^ (kOnes * '"'), backslash = v ^ (kOnes * '\\');
  return (v | ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHighs;
}

// Escapes the text at s into c up to its terminator (true; s is left at the terminator),
// or until c has no room for the next byte's form (false; s is left at that byte, and
// everything before it has been written).
bool escapeText(Cursor& c, const unsigned char*& sp) {
  static constexpr char kHex[] = "0123456789abcdef";
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "careMask reads bytes in order");
  const unsigned char* s = sp;
  char* w = c.w;
  bool done = false;
  for (;;) {
    if (c.end - w >= 8 && wordInPage(s)) {
      uint64_t v;
      std::memcpy(&v, s, 8);
      std::memcpy(w, &v, 8);  // what follows the first special byte is overwritten or left
      uint64_t m = careMask(v);
      if (!m) {
        w += 8;
        s += 8;
        continue;
      }
      size_t plain = static_cast<size_t>(__builtin_ctzll(m)) >> 3;
      w += plain;
      s += plain;
    }
    unsigned char ch = *s;
    if (ch >= 0x20 && ch != '"' && ch != '\\' && ch < 0x80) {
      if (w == c.end) break;
      *w++ = static_cast<char>(ch);
      ++s;
      continue;
    }
    if (ch == 0) {
      done = true;
      break;
    }
    if (ch >= 0x80) {
      size_t n = utf8Sequence(s);
      if (c.end - w < 4) break;
      if (n) {
        for (size_t i = 0; i < n; ++i) w[i] = static_cast<char>(s[i]);
        w += n;
        s += n;
      } else {
        std::memcpy(w, "\xef\xbf\xbd", 3);  // U+FFFD for a byte that is not valid UTF-8
        w += 3;
        ++s;
      }
      continue;
    }
    if (c.end - w < 6) break;
    w[0] = '\\';
    switch (ch) {
      case '"':
      case '\\':
        w[1] = static_cast<char>(ch);
        break;
      case '\b':
        w[1] = 'b';
        break;
      case '\f':
        w[1] = 'f';
        break;
      case '\n':
        w[1] = 'n';
        break;
      case '\r':
        w[1] = 'r';
        break;
      case '\t':
        w[1] = 't';
        break;
      default:
        std::memcpy(w + 1, "u00", 3);
        w[4] = kHex[ch >> 4];
        w[5] = kHex[ch & 15];
        w += 6;
        ++s;
        continue;
    }
    w += 2;
    ++s;
  }
  c.w = w;
  sp = s;
  return done;
}

// The text between double quotes, escaped; false when c runs out of room. Plain words are
// copied here; escapeText takes over at the first byte that is not plain, unless it is
// the terminator (names and short texts end in their first or second word).
inline bool writeJsonString(Cursor& c, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char* w = c.w;
  if (c.end - w < 10) return false;
  *w++ = '"';
  while (c.end - w >= 9 && wordInPage(s)) {
    uint64_t v;
    std::memcpy(&v, s, 8);
    std::memcpy(w, &v, 8);
    if (uint64_t m = careMask(v)) {
      size_t plain = static_cast<size_t>(__builtin_ctzll(m)) >> 3;
      if (s[plain] != 0) break;
      w[plain] = '"';
      c.w = w + plain + 1;
      return true;
    }
    w += 8;
    s += 8;
  }
  c.w = w;
  if (!escapeText(c, s) || !c.has(1)) return false;
  *c.w++ = '"';
  return true;
}

// A text too long for the stack buffer: escaped a buffer's worth at a time.
void putLongJsonString(FILE* fp, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  put(fp, '"');
  for (bool done = false; !done;) {
    char stage[kStage];
    Cursor c{stage, stage + kStage};
    done = escapeText(c, s);
    put(fp, stage, static_cast<size_t>(c.w - stage));
  }
  put(fp, '"');
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline unsigned decimalDigits(uint64_t v) {
  unsigned n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// The decimal digits of v at w (room for 20); returns their end.
inline char* writeUnsigned(char* w, uint64_t v) {
  char* const end = w + decimalDigits(v);
  char* p = end;
  while (v >= 100) {
    unsigned i = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    *--p = kDigitPairs[i + 1];
    *--p = kDigitPairs[i];
  }
  if (v >= 10) {
    unsigned i = static_cast<unsigned>(v) * 2;
    *--p = kDigitPairs[i + 1];
    *--p = kDigitPairs[i];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return end;
}

inline char* writeSigned(char* w, int64_t v) {
  if (v < 0) *w++ = '-';
  return writeUnsigned(w, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

constexpr size_t kDoubleRoom = 400;  // "%f" of the largest double is 316 bytes

// "%f", or null for infinities and NaN, which JSON cannot express. Room: kDoubleRoom.
char* writeDouble(char* w, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  return w + std::snprintf(w, kDoubleRoom, "%f", v);
}

// The value of a member, in the form of its type code (checked by the caller); false when
// c runs out of room.
inline bool writeJsonValue(Cursor& c, const Attr32Info& a) {
  switch (a.type) {
    case kString:
      if (a.value.str) return writeJsonString(c, a.value.str);
      break;
    case kFloat:
    case kDouble:
      if (!c.has(kDoubleRoom)) return false;
      c.w = writeDouble(c.w, a.type == kFloat ? static_cast<double>(a.value.f32) : a.value.f64);
      return true;
  }
  if (!c.has(24)) return false;
  switch (a.type) {
    case kInt32:
      c.w = writeSigned(c.w, a.value.i32);
      break;
    case kString:  // a null text
      std::memcpy(c.w, "null", 4);
      c.w += 4;
      break;
    case kBool:
      if (a.value.u32) {
        std::memcpy(c.w, "true", 4);
        c.w += 4;
      } else {
        std::memcpy(c.w, "false", 5);
        c.w += 5;
      }
      break;
    case kUint64:
      c.w = writeUnsigned(c.w, a.value.u64);
      break;
    case kUint32:
      c.w = writeUnsigned(c.w, a.value.u32);
      break;
  }
  return true;
}

// A comma first when asked, then the escaped name and a colon unless name is null (or,
// with skipEmpty, empty).
inline bool writeJsonName(Cursor& c, bool comma, const char* name, bool skipEmpty) {
  if (comma) {
    if (!c.has(1)) return false;
    *c.w++ = ',';
  }
  if (!name || (skipEmpty && !name[0])) return true;
  if (!writeJsonString(c, name) || !c.has(1)) return false;
  *c.w++ = ':';
  return true;
}

// A member: a comma first when asked, the escaped name and a colon unless the name is
// empty, then the value.
inline bool writeJsonMember(Cursor& c, const Attr32Info& a, bool comma) {
  return writeJsonName(c, comma, a.name, true) && writeJsonValue(c, a);
}

void putJsonMember(FILE* fp, const Attr32Info& a, bool comma) {
  if (emit(fp, [&](Cursor& c) { return writeJsonMember(c, a, comma); })) return;
  // A name or text too long for the stack buffer.
  if (comma) put(fp, ',');
  if (a.name[0]) {
    putLongJsonString(fp, a.name);
    put(fp, ':');
  }
  if (a.type == kString && a.value.str) {
    putLongJsonString(fp, a.value.str);
  } else {
    emit(fp, [&](Cursor& c) { return writeJsonValue(c, a); });
  }
}

// --- The format scanner.

enum class ArgKind : uint8_t { Int, Long, Pointer, Double, LongDouble };

struct Conversion {
  int width;  // 4 or 8, as getArgLenList reports it
  bool isFloat;
  ArgKind kind;  // what the conversion really consumes here
  int end;       // offset just after the conversion
};

constexpr int kMaxConversions = 10;

struct FormatScan {
  int count = 0;
  Conversion conv[kMaxConversions];
  int length = 0;
  int unfinished = -1;  // offset of the '%' of a conversion cut off by the end of fmt
};

bool isOneOf(char c, const char* set) { return c && std::strchr(set, c); }

// The scan behind getArgLenList. The assertion names getArgLenList, its only public face.
void scanFormat(const char* fmt, FormatScan& out, const char* function) {
  int len = static_cast<int>(std::strlen(fmt));
  out.length = len;
  bool inConv = false;
  int start = 0;
  int longs = 0;              // 'l' modifiers seen
  bool wideModifier = false;  // 'z', 'j', 't', 'q': a 64-bit integer here
  bool bigL = false;
  for (int i = 0; i < len; ++i) {
    char c = fmt[i];
    if (!inConv) {
      if (c == '%' && !(i > 0 && fmt[i - 1] == '\\')) {
        ++out.count;
        if (out.count > kMaxConversions) {
          assertionFailed("0", __FILE__, __LINE__, function);
        }
        inConv = true;
        start = i;
        longs = 0;
        wideModifier = bigL = false;
      }
      continue;
    }
    Conversion& cv = out.conv[out.count - 1];
    if (c == 'l' && fmt[i + 1] == 'l' && isOneOf(fmt[i + 2], "diuxX")) {
      cv = {8, false, ArgKind::Long, i + 3};
      i += 2;
      inConv = false;
    } else if (isOneOf(c, "efgEFG")) {
      cv = {8, true, bigL ? ArgKind::LongDouble : ArgKind::Double, i + 1};
      inConv = false;
    } else if (isOneOf(c, "cdiopsuxX")) {
      ArgKind kind = ArgKind::Int;
      if (c == 's' || c == 'p') {
        kind = ArgKind::Pointer;
      } else if (c != 'c' && (longs > 0 || wideModifier)) {
        kind = ArgKind::Long;
      }
      cv = {4, false, kind, i + 1};
      inConv = false;
    } else if (c == '%') {
      --out.count;  // "%%"
      inConv = false;
    } else {
      if (c == 'l') ++longs;
      if (isOneOf(c, "zjtq")) wideModifier = true;
      if (c == 'L') bigL = true;
    }
  }
  if (inConv) {
    --out.count;
    out.unfinished = start;
  }
  if (out.count > 0) out.conv[out.count - 1].end = len;
}

}  // namespace

// --- Assertions and the exception.

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
  const char* base = std::strrchr(file, '/');
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", base ? base + 1 : file, line,
               function, expr);
  std::fflush(stderr);
  std::abort();
}

const char* sigintException::what() const noexcept { return "interrupted by control-c"; }

// --- Construction.

Printer::Printer() : fp(nullptr), suppressComma(true), savedSignalAction{} {
  const char* format = std::getenv("CLIPRINT_FORMAT");
  outputFormat = format && std::strcmp(format, "json") == 0 ? 2 : 1;
  int fd = 1;
  if (const char* fdText = std::getenv("CLIPRINT_FD")) {
    fd = static_cast<int>(std::strtol(fdText, nullptr, 10));
  }
  fp = fdopen(fd, "w");
  if (!fp) reportNoStream("open", fd, errno);
}

Printer::Printer(int fd, uint32_t format, bool catchSigint)
    : fp(nullptr), suppressComma(true), savedSignalAction{} {
  outputFormat = format;
  if (fd == 0) CLIPRINT_ASSERT(0);
  int copy = dup(fd);
  if (copy < 0) {
    reportNoStream("duplicate", fd, errno);
  } else if (!(fp = fdopen(copy, "w"))) {
    int error = errno;
    ::close(copy);
    reportNoStream("open", fd, error);
  }
  if (catchSigint) {
    interruptFlag.store(0, std::memory_order_relaxed);
    struct sigaction action {};
    action.sa_handler = cliprintSigintHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    installedHandler_ = sigaction(SIGINT, &action, &savedSignalAction) == 0;
  }
}

Printer::~Printer() {
  std::fflush(nullptr);
  if (fp) std::fclose(fp);
  if (installedHandler_) sigaction(SIGINT, &savedSignalAction, nullptr);
}

// --- Structure calls.

void Printer::writeOpen(const char* name, char open) {
  bool const comma = !suppressComma;
  suppressComma = true;
  auto format = [&](Cursor& c) {
    if (!writeJsonName(c, comma, name, false) || !c.has(1)) return false;
    if (open) *c.w++ = open;
    return true;
  };
  if (emit(fp, format)) return;
  if (comma) put(fp, ',');
  putLongJsonString(fp, name);  // only a name makes it this long
  put(fp, ':');
  if (open) put(fp, open);
}

void Printer::writeClose(char c) {
  put(fp, c);
  suppressComma = false;
}

void Printer::writeRaw(const char* bytes, size_t n) { put(fp, bytes, n); }

namespace {
// The text of a dictionary key; false for a type that cannot be one.
bool keyText(const Attr32Info& attr, char* buf, const char*& key) {
  switch (attr.type) {
    case kString:
      key = attr.value.str ? attr.value.str : "";
      return true;
    case kInt32:
      *writeSigned(buf, attr.value.i32) = '\0';
      key = buf;
      return true;
    case kUint32:
      *writeUnsigned(buf, attr.value.u32) = '\0';
      key = buf;
      return true;
  }
  return false;
}
}  // namespace

void Printer::startDictEntry(const Attr32Info& attr) {
  if (!json()) return;
  char buf[16];
  const char* key;
  if (!keyText(attr, buf, key)) CLIPRINT_ASSERT(0);
  writeOpen(key, '{');
}
void Printer::startSimpleDictEntry(const Attr32Info& attr) {
  if (!json()) return;
  char buf[16];
  const char* key;
  if (!keyText(attr, buf, key)) CLIPRINT_ASSERT(0);
  writeOpen(key, 0);
}

// --- Content calls.

int Printer::addAttributes(const char* fmt, int count, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1: {
      if (!fp) return 0;
      int written = std::vfprintf(fp, fmt, args);
      if (written < 0) throw sigintException();
      return written;
    }
    case 2:
      addJsonAttributes(fmt, count, args);
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addAttributesJson(int count, ...) {
  checkInterrupted();
  if (outputFormat == 1) return 0;
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  addJsonAttributes(nullptr, count, args);
  return 0;
}

int Printer::addArgs(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      addJsonAttributesNoArgCount(fmt, args);
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addFrills(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

int Printer::addVaFrillsWrapper(const char* fmt, int, va_list args) {
  switch (outputFormat) {
    case 1:
      return fp ? std::vfprintf(fp, fmt, args) : 0;
    case 2:
      return 0;
  }
  CLIPRINT_ASSERT(0);
}

void Printer::addJsonAttributes(const char*, int count, va_list args) {
  if (!fp) return;
  // Members go straight into the stream's buffer, committed together; one that does not
  // fit commits those before it and takes putJsonMember's way.
  Cursor c = room(fp);
  for (int i = 0; i < count; ++i) {
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    if (attr->type > kDouble) CLIPRINT_ASSERT(0);
    bool const comma = !suppressComma;
    suppressComma = false;
    char* const mark = c.w;
    if (!mark || !writeJsonMember(c, *attr, comma)) {
      if (mark) commit(fp, mark);
      putJsonMember(fp, *attr, comma);
      c = room(fp);
    }
    // A write interrupted by control-c fails: unwind the command.
    if (ferror_unlocked(fp)) {
      if (c.w) commit(fp, c.w);
      clearerr_unlocked(fp);
      throw sigintException();
    }
  }
  if (c.w) commit(fp, c.w);
}

void Printer::addJsonAttributesNoArgCount(const char* fmt, va_list args) {
  if (!fp) return;
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  for (int i = 0; i < scan.count; ++i) {
    // Every conversion's argument is a getArg() result, an address.
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    if (attr->type > kDouble) CLIPRINT_ASSERT(0);
    putJsonMember(fp, *attr, !suppressComma);
    suppressComma = false;
  }
}

// --- Attributes.

void StringAttrInfo::freeOwned() {
  std::free(const_cast<char*>(value.str));
  owned = false;
}

// The first len bytes of s, never past its terminator.
void StringAttrInfo::copy(const char* s, size_t len) {
  len = strnlen(s, len);
  release();
  if (len <= kInlineMax) {
    std::memcpy(buffer, s, len);
    buffer[len] = '\0';
    value.str = buffer;
  } else {
    char* heap = static_cast<char*>(std::malloc(len + 1));
    if (!heap) throw std::bad_alloc();
    std::memcpy(heap, s, len);
    heap[len] = '\0';
    value.str = heap;
    owned = true;
  }
  hasValue = true;
}

void StringAttrInfo::setValue(char* s) { setValue(s, static_cast<unsigned>(std::strlen(s))); }

void StringAttrInfo::setValue(char* s, unsigned int len) { copy(s, len); }

void StringAttrInfo::setValue(Orb::String8 s) { copy(s.data(), s.size()); }

StringAttrInfo::~StringAttrInfo() { release(); }

// --- The scanner and one-conversion-at-a-time printing.

int getArgLenList(const char* fmt, int* argLen, int* segmentEnd, bool* isFloat) {
  FormatScan scan;
  scanFormat(fmt, scan, __PRETTY_FUNCTION__);
  for (int i = 0; i < scan.count; ++i) {
    argLen[i] = scan.conv[i].width;
    segmentEnd[i] = scan.conv[i].end;
    isFloat[i] = scan.conv[i].isFloat;
  }
  return scan.count;
}

void cliprint_vfprintf(FILE* fp, const char* fmt, va_list args) {
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  if (scan.count == 0) return;
  // Each segment goes to fprintf as a format of its own. A '%' the scan took for text (after a
  // backslash, or starting a conversion cut off by the end) is doubled, so that fprintf prints
  // it instead of reading an argument nobody passed.
  std::string segment;
  segment.reserve(static_cast<size_t>(scan.length) + 8);
  int from = 0;
  for (int k = 0; k < scan.count; ++k) {
    const Conversion& cv = scan.conv[k];
    segment.clear();
    for (int i = from; i < cv.end; ++i) {
      char c = fmt[i];
      segment += c;
      if (c == '%' && ((i > 0 && fmt[i - 1] == '\\') || i == scan.unfinished)) segment += '%';
    }
    from = cv.end;
    const char* f = segment.c_str();
    switch (cv.kind) {
      case ArgKind::Int:
        std::fprintf(fp, f, va_arg(args, int));
        break;
      case ArgKind::Long:
        std::fprintf(fp, f, va_arg(args, long long));
        break;
      case ArgKind::Pointer:
        std::fprintf(fp, f, va_arg(args, void*));
        break;
      case ArgKind::Double:
        std::fprintf(fp, f, va_arg(args, double));
        break;
      case ArgKind::LongDouble:
        std::fprintf(fp, f, va_arg(args, long double));
        break;
    }
  }
}

}  // namespace cliprint

// --- The C interface.

namespace {
cliprint::Printer* printer(void* p) { return static_cast<cliprint::Printer*>(p); }
}  // namespace

extern "C" {

void* initPrinter(int fd, uint32_t format) {
  return new (std::nothrow) cliprint::Printer(fd, format, true);
}

void deinitPrinter(void* p) { delete printer(p); }

uint32_t stringToOutputFormat(const char* s) {
  if (!s) return 0;
  if (std::strcmp(s, "json") == 0) return 2;
  if (std::strcmp(s, "text") == 0) return 1;
  return 0;
}

void flush(void) { std::fflush(nullptr); }

void start(void* p) {
  if (p) printer(p)->start();
}
// Defined under its assembler name cliprintEnd (see print/cliprint.h).
void end(void* p) {
  if (p) printer(p)->end();
}
void startList(void* p, const char* name) {
  if (p) printer(p)->startList(name);
}
void endList(void* p) {
  if (p) printer(p)->endList();
}
void startListEntry(void* p) {
  if (p) printer(p)->startListEntry();
}
void endListEntry(void* p) {
  if (p) printer(p)->endListEntry();
}
void startSubmodel(void* p, const char* name) {
  if (p) printer(p)->startSubmodel(name);
}
void endSubmodel(void* p) {
  if (p) printer(p)->endSubmodel();
}
void startDict(void* p, const char* name) {
  if (p) printer(p)->startDict(name);
}
void endDict(void* p) {
  if (p) printer(p)->endDict();
}

int addFrills(void* p, const char* fmt, int count, ...) {
  if (!p) return 0;
  va_list args;
  va_start(args, count);
  int written = printer(p)->addVaFrillsWrapper(fmt, count, args);
  va_end(args);
  return written;
}

void cliprintSigintHandler(int) { cliprint::interruptFlag.store(1, std::memory_order_relaxed); }

// The exported name `end` itself, for callers that bind to it directly.
void cliprintExportedEnd(void* p) __asm__(CLIPRINT_SYMBOL("end"));
void cliprintExportedEnd(void* p) { end(p); }

}  // extern "C"
