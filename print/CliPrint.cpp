// The command-output printer: structure calls, content calls, the format scanner, the C
// interface and control-c.
#include "print/CliPrint"

#include <errno.h>
#include <locale.h>
#include <unistd.h>
#if defined(__GLIBC__) && __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define CLIPRINT_SKIP_LOCK 1
#endif

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// A write failed: control-c when the flag is set (the handler interrupted it), else the cause.
[[noreturn]] void throwWriteFailed(int error) {
  if (interruptFlag.load(std::memory_order_relaxed)) throw sigintException();
  throw sigintException(error);
}

void reportNoStream(const char* what, int fd, int error) {
  std::fprintf(stderr, "cliprint: cannot %s descriptor %d for output (%s); output is discarded\n",
               what, fd, std::strerror(error));
}

// CLIPRINT_FD: a plain decimal number from 0 to INT_MAX, blanks around it allowed. Anything
// else ("", "3abc", "-1", "+3", a number past INT_MAX) names no descriptor: strtol would
// read "" as 0 and wrap "4294967297" to 1, writing into a descriptor nobody meant.
bool parseDescriptor(const char* text, int& fd) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (blank(*text)) ++text;
  if (*text < '0' || *text > '9') return false;
  long long v = 0;
  while (*text >= '0' && *text <= '9') {
    v = v * 10 + (*text++ - '0');
    if (v > INT_MAX) return false;
  }
  while (blank(*text)) ++text;
  if (*text) return false;
  fd = static_cast<int>(v);
  return true;
}

// One line, whatever the variable holds: bytes that are not printable become '?', and a long
// value is cut.
void reportBadDescriptorText(const char* text) {
  char shown[40];
  size_t n = 0;
  for (; text[n] && n < sizeof shown - 1; ++n) {
    unsigned char c = static_cast<unsigned char>(text[n]);
    shown[n] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  }
  shown[n] = '\0';
  std::fprintf(stderr, "cliprint: CLIPRINT_FD \"%s%s\" is not a descriptor; output is discarded\n",
               shown, text[n] ? "..." : "");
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

// Text content: vfprintf on the printer's stream. While the process has a single thread
// nobody else can reach the stream during the call, so the stream's lock, and the
// cancellation cleanup the C library sets up around holding it, are left out for the call;
// the bytes, the result and the stream's error state are vfprintf's either way. A stream
// whose owner already took over its locking keeps that.
inline int printText(FILE* fp, const char* fmt, va_list args) {
#ifdef CLIPRINT_SKIP_LOCK
  if (__libc_single_threaded && !(fp->_flags & _IO_USER_LOCK)) [[likely]] {
    fp->_flags |= _IO_USER_LOCK;
    int written = std::vfprintf(fp, fmt, args);
    fp->_flags &= ~_IO_USER_LOCK;
    return written;
  }
#endif
  return std::vfprintf(fp, fmt, args);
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

// Texts are read a chunk at a time (16 bytes with SSE2, else 8), also past the terminator as
// long as the chunk stays in the terminator's page (as the C library's own string functions
// do). Sanitizer builds read byte by byte, so that they can still see every real overread.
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

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "chunk masks read bytes in order");

#ifdef __SSE2__
constexpr size_t kChunk = 16;
using ChunkMask = uint32_t;

// Copies the chunk at s to w. Returns a mask with bit i set when byte i needs more than a
// copy: the terminator, a byte below 0x20, '"', '\\', or one that is not ASCII.
inline ChunkMask copyChunk(const unsigned char* s, char* w) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
  // Only top bits count. Signed and saturated, v - 0x20 is negative for the bytes below 0x20
  // and for every byte from 0x80 up.
  __m128i care = _mm_or_si128(
      _mm_subs_epi8(v, _mm_set1_epi8(0x20)),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
  return static_cast<ChunkMask>(_mm_movemask_epi8(care));
}
inline size_t chunkOffset(ChunkMask m) { return static_cast<size_t>(__builtin_ctz(m)); }
#else
constexpr size_t kChunk = 8;
using ChunkMask = uint64_t;

// As above, with the top bit of each byte marking it. Borrows may set bits above the first
// marked byte, never below it, so the lowest bit is exact.
inline ChunkMask copyChunk(const unsigned char* s, char* w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  uint64_t v;
  std::memcpy(&v, s, 8);
  std::memcpy(w, &v, 8);
  uint64_t quote = v ^ (kOnes * '"'), backslash = v ^ (kOnes * '\\');
  return (v | ((v - kOnes * 0x20) & ~v) | ((quote - kOnes) & ~quote) |
          ((backslash - kOnes) & ~backslash)) &
         kHighs;
}
inline size_t chunkOffset(ChunkMask m) { return static_cast<size_t>(__builtin_ctzll(m)) >> 3; }
#endif

inline bool chunkInPage(const unsigned char* s) {
  return CLIPRINT_WORDWISE && (reinterpret_cast<uintptr_t>(s) & 4095) <= 4096 - kChunk;
}

// Where escapeText stopped: the end of what it wrote, and the text's terminator (done) or
// the first byte whose form had no room.
struct Escaped {
  char* w;
  const unsigned char* s;
  bool done;
};

// Escapes the text at s into [w, end) up to its terminator or until there is no room for
// the next byte's form; everything before where it stops has been written. Out of line and
// by value, so that the callers' cursors stay in registers.
[[gnu::noinline]] Escaped escapeText(char* w, char* const end, const unsigned char* s) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool done = false;
  for (;;) {
    if (end - w >= static_cast<ptrdiff_t>(kChunk) && chunkInPage(s)) {
      // What follows the first special byte is overwritten or left.
      ChunkMask m = copyChunk(s, w);
      if (!m) {
        w += kChunk;
        s += kChunk;
        continue;
      }
      size_t plain = chunkOffset(m);
      w += plain;
      s += plain;
    }
    unsigned char ch = *s;
    if (ch >= 0x20 && ch != '"' && ch != '\\' && ch < 0x80) {
      if (w == end) break;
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
      if (end - w < 4) break;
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
    if (end - w < 6) break;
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
  return {w, s, done};
}

// The text between double quotes, escaped, then `after` if not 0; false when c runs out of
// room. Plain chunks are copied here, and a text whose first special byte is its terminator
// (names and most values end in their first chunk) never leaves this loop; escapeText takes
// over at any other special byte.
[[gnu::always_inline]] inline bool writeJsonString(Cursor& c, const char* text, char after = 0) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char* w = c.w;
  if (c.end - w < static_cast<ptrdiff_t>(kChunk + 3)) return false;
  *w++ = '"';
  while (c.end - w >= static_cast<ptrdiff_t>(kChunk + 2) && chunkInPage(s)) {
    if (ChunkMask m = copyChunk(s, w)) {
      size_t plain = chunkOffset(m);
      if (s[plain] != 0) {
        w += plain;
        s += plain;
        break;
      }
      w += plain;
      w[0] = '"';
      w[1] = after;
      c.w = w + 1 + (after != 0);
      return true;
    }
    w += kChunk;
    s += kChunk;
  }
  Escaped e = escapeText(w, c.end, s);
  c.w = e.w;
  if (!e.done || !c.has(2)) return false;
  *c.w++ = '"';
  if (after) *c.w++ = after;
  return true;
}

// A text too long for the stack buffer: escaped a buffer's worth at a time.
void putLongJsonString(FILE* fp, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  put(fp, '"');
  for (bool done = false; !done;) {
    char stage[kStage];
    Escaped e = escapeText(stage, stage + kStage, s);
    put(fp, stage, static_cast<size_t>(e.w - stage));
    s = e.s;
    done = e.done;
  }
  put(fp, '"');
}

// Eight decimal digits of v (below 10^8), leading zeros included, as the bytes of a word
// in memory order: halves, then pairs, then digits are split in parallel lanes. The
// multiply-shift pairs divide exactly in their ranges (n / 100 for n < 10^4, n / 10 for
// n < 100). Without the '0's added: a zero byte is a zero digit. Each split is one multiply
// and add, wrapping: q | (n - q * d) << k is (n << k) + q * (1 - (d << k)), and every lane's
// part of the sum is a value that fits its lane.
inline uint64_t eightDigits(uint32_t v) {
  uint64_t high = v / 10000;
  uint64_t x = (static_cast<uint64_t>(v) << 32) + high * (1 - (10000ull << 32));
  uint64_t hundreds = (x * 10486) >> 20 & 0x0000007f0000007full;
  x = (x << 16) + hundreds * (1 - (100ull << 16));
  uint64_t tens = (x * 103) >> 10 & 0x000f000f000f000full;
  return (x << 8) + tens * (1 - (10ull << 8));
}

constexpr uint64_t kZeros = 0x3030303030303030ull;

// The digits of v (below 10^8) at w without leading zeros; 8 bytes at w are overwritten.
inline char* writeUpToEight(char* w, uint32_t v) {
  uint64_t d = eightDigits(v);
  unsigned skip = static_cast<unsigned>(__builtin_ctzll(d | 1ull << 56)) >> 3;  // 0 keeps one
  uint64_t text = (d | kZeros) >> (8 * skip);
  std::memcpy(w, &text, 8);
  return w + 8 - skip;
}

inline char* writeEight(char* w, uint32_t v) {
  uint64_t text = eightDigits(v) | kZeros;
  std::memcpy(w, &text, 8);
  return w + 8;
}

// The decimal digits of v at w (room for 24; bytes past the digits may be overwritten),
// eight at a time; returns their end.
inline char* writeUnsigned(char* w, uint64_t v) {
  constexpr uint32_t kEight = 100000000;
  if (v < kEight) return writeUpToEight(w, static_cast<uint32_t>(v));
  uint64_t high = v / kEight;  // below 2^64 / 10^8, so at most 12 digits
  if (high < kEight) {
    w = writeUpToEight(w, static_cast<uint32_t>(high));
  } else {
    w = writeUpToEight(w, static_cast<uint32_t>(high / kEight));
    w = writeEight(w, static_cast<uint32_t>(high % kEight));
  }
  return writeEight(w, static_cast<uint32_t>(v % kEight));
}

inline char* writeSigned(char* w, int64_t v) {
  *w = '-';
  w += v < 0;
  return writeUnsigned(w, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

constexpr size_t kDoubleRoom = 400;  // "%f" of the largest double is 316 bytes

// "%f" as the C locale writes it, or null for infinities and NaN, which JSON cannot
// express. A program's own numeric locale may write a decimal comma, which JSON would read
// as a member separator. Room: kDoubleRoom.
char* writeDouble(char* w, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  static locale_t const cNumeric = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  locale_t const before = cNumeric ? uselocale(cNumeric) : static_cast<locale_t>(0);
  int const n = std::snprintf(w, kDoubleRoom, "%f", v);
  if (cNumeric) uselocale(before);
  return w + n;
}

// The value of a member, in the form of its type code (checked by the caller); false when
// c runs out of room.
[[gnu::always_inline]] inline bool writeJsonValue(Cursor& c, const Attr32Info& a) {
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
[[gnu::always_inline]] inline bool writeJsonName(Cursor& c, bool comma, const char* name,
                                                 bool skipEmpty) {
  if (comma) {
    if (!c.has(1)) return false;
    *c.w++ = ',';
  }
  if (!name || (skipEmpty && !name[0])) return true;
  return writeJsonString(c, name, ':');
}

// A member: a comma first when asked, the escaped name and a colon unless the name is
// empty, then the value.
[[gnu::always_inline]] inline bool writeJsonMember(Cursor& c, const Attr32Info& a, bool comma) {
  return writeJsonName(c, comma, a.name, true) && writeJsonValue(c, a);
}

// The quick way for the common member: plain texts and integers, with the room checked once
// per part rather than per byte written.
//
// A text that needs no escaping, between double quotes at w, then `after` if not 0: returns
// the end of what it wrote, or null (what it wrote is scratch) when the text needs the
// general way: a byte to escape, or a chunk that would cross its page. The caller gives
// room for kChunk + 3 bytes and `spare` more; further chunks check their own and keep that.
[[gnu::always_inline]] inline char* writePlainString(char* w, char* const end, const char* text,
                                                     char after, ptrdiff_t spare) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char* const start = w;
  *w++ = '"';
  for (;;) {
    if (!chunkInPage(s)) return nullptr;
    if (ChunkMask m = copyChunk(s, w)) {
      size_t plain = chunkOffset(m);
      if (s[plain] != 0) return nullptr;  // a byte to escape before the terminator
      // A name (after ':') that is empty is not written at all.
      if (after && w + plain == start + 1) return start;
      w += plain;
      w[0] = '"';
      w[1] = after;
      return w + 1 + (after != 0);
    }
    w += kChunk;
    s += kChunk;
    if (end - w < static_cast<ptrdiff_t>(kChunk + 2) + spare) return nullptr;
  }
}

constexpr ptrdiff_t kValueRoom =
    kChunk + 3 > 24 ? kChunk + 3 : 24;  // a text's first chunk, or a number

// The member at w, as writeJsonMember writes it, or null when it needs the general way (a
// text as above, a floating value, too little room).
[[gnu::always_inline]] inline char* writeQuickMember(char* w, char* const end, const Attr32Info& a,
                                                     bool comma) {
  if (end - w < static_cast<ptrdiff_t>(1 + kChunk + 3) + kValueRoom) return nullptr;
  *w = ',';
  w += comma;
  w = writePlainString(w, end, a.name, ':', kValueRoom);
  if (!w) return nullptr;
  // The two common types first, each one compare.
  if (a.type == kString) {
    if (a.value.str) return writePlainString(w, end, a.value.str, 0, 0);
    std::memcpy(w, "null", 4);
    return w + 4;
  }
  if (a.type == kInt32) return writeSigned(w, a.value.i32);
  switch (a.type) {
    case kUint32:
      return writeUnsigned(w, a.value.u32);
    case kUint64:
      return writeUnsigned(w, a.value.u64);
  }
  return nullptr;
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

struct Conversion {
  int width;  // 4 or 8, as getArgLenList reports it
  bool isFloat;
  int start;       // offset of its '%'
  int end;         // offset just after the conversion
  int segmentEnd;  // end, but the end of fmt for the last conversion
  ArgType type;    // what cliprint_vfprintf takes from the arguments for it
  bool printf;     // printf reads it as one conversion taking that one argument
};

constexpr int kMaxConversions = 10;

struct FormatScan {
  int count = 0;        // completed conversions
  bool cutOff = false;  // fmt ends inside a conversion
  Conversion conv[kMaxConversions];
  int length = 0;
};

bool isOneOf(char c, const char* set) { return c && std::strchr(set, c); }

// How glibc's printf reads the conversion fmt[start, end) that the scan counted: sets
// cv.type to the type it takes and cv.printf when it is exactly one conversion of the form
// %[flags][width][.precision][length]conversion that takes exactly that one argument. A '*'
// or '$', %n, %m, %a or any other byte that the scan passed over makes it something else:
// printf would read arguments the scan does not count, or write through one.
void classify(const char* fmt, Conversion& cv) {
  cv.printf = false;
  cv.type = cv.isFloat ? ArgType::Double : cv.width == 8 ? ArgType::LongLong : ArgType::Int;
  int p = cv.start + 1;
  while (isOneOf(fmt[p], "-+ #0'I")) ++p;
  while (fmt[p] >= '0' && fmt[p] <= '9') ++p;
  if (fmt[p] == '.') {
    ++p;
    while (fmt[p] >= '0' && fmt[p] <= '9') ++p;
  }
  enum { None, Short, Long, LongLong, Size } length = None;
  if (fmt[p] == 'h') {
    length = Short;
    p += fmt[p + 1] == 'h' ? 2 : 1;
  } else if (fmt[p] == 'l' && fmt[p + 1] == 'l') {
    length = LongLong;
    p += 2;
  } else if (fmt[p] == 'l') {
    length = Long;
    ++p;
  } else if (isOneOf(fmt[p], "Lq")) {
    length = LongLong;  // glibc: long long for integers, long double for floating
    ++p;
  } else if (isOneOf(fmt[p], "jzZt")) {
    length = Size;  // intmax_t, size_t, ptrdiff_t: all long here
    ++p;
  }
  if (p + 1 != cv.end) return;
  char c = fmt[p];
  ArgType type;
  if (isOneOf(c, "diouxX")) {
    type = length == LongLong                 ? ArgType::LongLong
           : length == Long || length == Size ? ArgType::Long
                                              : ArgType::Int;
  } else if (isOneOf(c, "eEfFgG")) {
    if (length != None && length != Long && length != LongLong) return;
    type = length == LongLong ? ArgType::LongDouble : ArgType::Double;
  } else if (c == 'c') {
    if (length != None && length != Long) return;
    type = ArgType::Int;  // wint_t for %lc
  } else if (c == 's') {
    if (length != None && length != Long) return;
    type = length == Long ? ArgType::WideString : ArgType::String;
  } else if (c == 'p') {
    if (length != None) return;
    type = ArgType::Pointer;
  } else {
    return;
  }
  cv.type = type;
  cv.printf = true;
}

// The scan behind getArgLenList. The assertion names getArgLenList, its only public face.
// text(from, to) receives, in order with the conversions, every piece of fmt the scan takes
// for text, as it is to be printed: a "%%" gives its second '%' alone, a conversion abandoned
// at a later '%' ("%y%", "%, %") and one cut off by the end of fmt are given whole.
template <class Text>
void scanFormat(const char* fmt, FormatScan& out, const char* function, Text text) {
  int len = static_cast<int>(std::strlen(fmt));
  out.length = len;
  bool inConv = false;
  int start = 0;
  int textFrom = 0;
  auto textUpTo = [&](int to) {
    if (to > textFrom) text(textFrom, to);
    textFrom = to;
  };
  auto finish = [&](int width, bool isFloat, int end) {
    Conversion& cv = out.conv[out.count - 1];
    cv.width = width;
    cv.isFloat = isFloat;
    cv.start = start;
    cv.end = cv.segmentEnd = end;
    classify(fmt, cv);
    textFrom = end;
    inConv = false;
  };
  for (int i = 0; i < len; ++i) {
    char c = fmt[i];
    if (!inConv) {
      if (c == '%' && !(i > 0 && fmt[i - 1] == '\\')) {
        ++out.count;
        if (out.count > kMaxConversions) {
          assertionFailed("0", "CliPrint", 547, function);
        }
        textUpTo(i);
        inConv = true;
        start = i;
      }
      continue;
    }
    if (c == 'l' && fmt[i + 1] == 'l' && isOneOf(fmt[i + 2], "diuxX")) {
      finish(8, false, i + 3);
      i += 2;
    } else if (isOneOf(c, "efgEFG")) {
      finish(8, true, i + 1);
    } else if (isOneOf(c, "cdiopsuxX")) {
      finish(4, false, i + 1);
    } else if (c == '%') {
      --out.count;
      if (i == start + 1) textFrom = i;  // "%%" prints one '%'
      inConv = false;
    }
  }
  if (inConv) {
    // Counted by getArgLenList only: nothing else may take an argument for it.
    --out.count;
    out.cutOff = true;
  }
  textUpTo(len);
  // The last segment runs to the end of fmt.
  if (out.count > 0) out.conv[out.count - 1].segmentEnd = len;
}

void scanFormat(const char* fmt, FormatScan& out, const char* function) {
  scanFormat(fmt, out, function, [](int, int) {});
}

}  // namespace

// --- Assertions and the exception.

void assertionFailed(const char* expr, const char* file, int line, const char* function) {
  const char* base = std::strrchr(file, '/');
  // Reported as the C library reports a failed assert(), program name first.
#ifdef __GLIBC__
  std::fprintf(stderr, "%s: ", program_invocation_short_name);
#endif
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", base ? base + 1 : file, line,
               function, expr);
  std::fflush(stderr);
  std::abort();
}

sigintException::sigintException() noexcept {
  std::snprintf(message_, sizeof message_, "interrupted by control-c");
}

sigintException::sigintException(int error) noexcept {
  if (error == EINTR) {
    std::snprintf(message_, sizeof message_, "interrupted by control-c");
  } else {
    std::snprintf(message_, sizeof message_, "write failed: %s", std::strerror(error));
  }
}

namespace {

// The member list of count attribute addresses. Members go straight into the stream's
// buffer, committed together; one that does not fit commits those before it and takes
// putJsonMember's way. Inlined into the content calls.
[[gnu::always_inline]] inline void writeMembers(Printer& p, int count, va_list args) {
  FILE* const fp = p.fp;
  if (!fp) return;
  Cursor c = room(fp);
  // The separator state stays in a register; it is stored before anything that can throw.
  bool comma = !p.suppressComma;
  // A write interrupted by control-c fails, and so does one to a reader that went away:
  // unwind the command after the member that saw it. Only stream calls can fail, so the
  // stream's error flag is looked at after each of them; a flag already set sends the first
  // member through the stream calls too, to be seen there.
  if (ferror_unlocked(fp)) c = {nullptr, nullptr};
  for (int i = 0; i < count; ++i) {
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    char* const mark = c.w;
    if (char* next = writeQuickMember(mark, c.end, *attr, comma)) {
      c.w = next;  // a known type
      comma = true;
      continue;
    }
    if (attr->type > kDouble) {
      p.suppressComma = !comma;
      assertionFailed("0", "CliPrint", 520,
                      "void cliprint::Printer::addJsonAttributes(const char*, int, va_list)");
    }
    if (!mark || !writeJsonMember(c, *attr, comma)) {
      if (mark) commit(fp, mark);
      putJsonMember(fp, *attr, comma);
      c = room(fp);
      if (ferror_unlocked(fp)) {
        int error = errno;
        clearerr_unlocked(fp);
        p.suppressComma = false;
        throwWriteFailed(error);
      }
    }
    comma = true;
  }
  p.suppressComma = !comma;
  if (c.w) commit(fp, c.w);
}

}  // namespace

// --- Construction.

Printer::Printer() : fp(nullptr), suppressComma(true), savedSignalAction{} {
  const char* format = std::getenv("CLIPRINT_FORMAT");
  outputFormat = format && std::strcmp(format, "json") == 0 ? 2 : 1;
  int fd = 1;
  if (const char* fdText = std::getenv("CLIPRINT_FD")) {
    if (!parseDescriptor(fdText, fd)) {
      reportBadDescriptorText(fdText);
      return;
    }
  }
  fp = fdopen(fd, "w");
  if (!fp) reportNoStream("open", fd, errno);
}

Printer::Printer(int fd, uint32_t format, bool catchSigint)
    : fp(nullptr), suppressComma(true), savedSignalAction{} {
  outputFormat = format;
  if (fd == 0) CLIPRINT_ASSERT_AT(0, 63, "cliprint::Printer::Printer(int, uint32_t, bool)");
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
  if (!keyText(attr, buf, key))
    CLIPRINT_ASSERT_AT(0, 159,
                       "void cliprint::Printer::startDictEntry(const cliprint::Attr32Info&)");
  writeOpen(key, '{');
}
void Printer::startSimpleDictEntry(const Attr32Info& attr) {
  if (!json()) return;
  char buf[16];
  const char* key;
  if (!keyText(attr, buf, key))
    CLIPRINT_ASSERT_AT(0, 179,
                       "void cliprint::Printer::startSimpleDictEntry(const cliprint::Attr32Info&)");
  writeOpen(key, 0);
}

// --- Content calls. The text paths are kept free of the JSON writer's registers and stack,
// which a shared body would save and restore on every call.

namespace {

[[gnu::noinline, maybe_unused]] void writeMembersOutOfLine(Printer& p, int count, va_list args) {
  writeMembers(p, count, args);
}

// addFrills and addVaFrillsWrapper, also for the C interface.
inline int frills(Printer& p, const char* fmt, va_list args, int line, const char* function) {
  switch (Printer::outputFormat) {
    case 1:
      return p.fp ? printText(p.fp, fmt, args) : 0;
    case 2:
      return 0;
  }
  CLIPRINT_ASSERT_AT(0, line, function);
}

constexpr const char* kVaFrillsWrapper =
    "int cliprint::Printer::addVaFrillsWrapper(const char*, int, va_list)";

}  // namespace

int Printer::addAttributes(const char* fmt, int count, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1: {
      if (!fp) return 0;
      int written = printText(fp, fmt, args);
      if (written < 0) throwWriteFailed(errno);
      return written;
    }
    case 2:
      writeMembers(*this, count, args);
      return 0;
  }
  CLIPRINT_ASSERT_AT(0, 304, "int cliprint::Printer::addAttributes(const char*, int, ...)");
}

int Printer::addAttributesJson(int count, ...) {
  checkInterrupted();
  if (outputFormat == 1) return 0;
  va_list args;
  va_start(args, count);
  VaEnd guard{args};
  writeMembers(*this, count, args);
  return 0;
}

int Printer::addArgs(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  switch (outputFormat) {
    case 1:
      return fp ? printText(fp, fmt, args) : 0;
    case 2:
      addJsonAttributesNoArgCount(fmt, args);
      return 0;
  }
  CLIPRINT_ASSERT_AT(0, 416, "void cliprint::Printer::addArgs(const char*, ...)");
}

int Printer::addFrills(const char* fmt, ...) {
  checkInterrupted();
  va_list args;
  va_start(args, fmt);
  VaEnd guard{args};
  return frills(*this, fmt, args, 437, "int cliprint::Printer::addFrills(const char*, ...)");
}

int Printer::addVaFrillsWrapper(const char* fmt, int, va_list args) {
  return frills(*this, fmt, args, 320, kVaFrillsWrapper);
}

void Printer::addJsonAttributes(const char*, int count, va_list args) {
  writeMembers(*this, count, args);
}

void Printer::addJsonAttributesNoArgCount(const char* fmt, va_list args) {
  if (!fp) return;
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  for (int i = 0; i < scan.count; ++i) {
    // Every conversion's argument is a getArg() result, an address.
    const auto* attr = reinterpret_cast<const Attr32Info*>(va_arg(args, uintptr_t));
    if (attr->isKey) continue;
    if (attr->type > kDouble)
      CLIPRINT_ASSERT_AT(
          0, 710, "void cliprint::Printer::addJsonAttributesNoArgCount(const char*, va_list)");
    putJsonMember(fp, *attr, !suppressComma);
    suppressComma = false;
  }
}

// --- Attributes.

void StringAttrInfo::freeOwned() {
  delete[] const_cast<char*>(value.str);
  owned = false;
}

// The first len bytes of s, never past its terminator. The new value is complete before the
// old one is released: a failed allocation leaves the attribute as it was, and s may point
// into the old value.
void StringAttrInfo::copy(const char* s, size_t len) {
  len = strnlen(s, len);
  if (len <= kInlineMax) {
    char* heap = owned ? const_cast<char*>(value.str) : nullptr;
    std::memmove(buffer, s, len);
    buffer[len] = '\0';
    value.str = buffer;
    owned = false;
    delete[] heap;
  } else {
    char* heap = new char[len + 1];
    std::memcpy(heap, s, len);
    heap[len] = '\0';
    release();
    value.str = heap;
    owned = true;
  }
  hasValue = true;
}

// Through the 32-bit virtual slot while the length fits it; a longer text is copied whole
// rather than cut to its length modulo 2^32.
void StringAttrInfo::setValue(char* s) {
  size_t len = std::strlen(s);
  if (len <= UINT_MAX) {
    setValue(s, static_cast<unsigned int>(len));
  } else {
    copy(s, len);
  }
}

void StringAttrInfo::setValue(char* s, unsigned int len) { copy(s, len); }

void StringAttrInfo::setValue(Orb::String8 s) { copy(s.data(), s.size()); }

StringAttrInfo::~StringAttrInfo() { release(); }

// --- The scanner and one-conversion-at-a-time printing.

int getArgLenList(const char* fmt, int* argLen, int* segmentEnd, bool* isFloat) {
  FormatScan scan;
  // The fixed text, not the compiler's spelling of this function (which differs by compiler).
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  for (int i = 0; i < scan.count; ++i) {
    argLen[i] = scan.conv[i].width;
    segmentEnd[i] = scan.conv[i].segmentEnd;
    isFloat[i] = scan.conv[i].isFloat;
  }
  return scan.count + (scan.cutOff ? 1 : 0);
}

int getArgTypeList(const char* fmt, ArgType* types) {
  FormatScan scan;
  scanFormat(fmt, scan, "int cliprint::getArgLenList(const char*, int*, int*, bool*)");
  for (int i = 0; i < scan.count; ++i) types[i] = scan.conv[i].type;
  return scan.count;
}

namespace {

// Prints one conversion the scan counted, taking its argument. Only a conversion that printf
// reads exactly as the scan does reaches fprintf, as a format of its own; any other is
// printed as it stands, and its argument is taken and dropped so the rest stay in step.
void printConversion(FILE* fp, const char* fmt, const Conversion& cv, va_list& args) {
  char small[64];
  std::string large;
  const char* f = nullptr;
  size_t n = static_cast<size_t>(cv.end - cv.start);
  if (cv.printf) {
    char* buf = small;
    if (n >= sizeof small) {
      large.resize(n);
      buf = large.data();
    }
    std::memcpy(buf, fmt + cv.start, n);
    buf[n] = '\0';
    f = buf;
  }
  auto out = [&](auto value) {
    if (f) {
      std::fprintf(fp, f, value);
    } else {
      put(fp, fmt + cv.start, n);
    }
  };
  switch (cv.type) {
    case ArgType::Int:
      out(va_arg(args, int));
      break;
    case ArgType::Long:
      out(va_arg(args, long));
      break;
    case ArgType::LongLong:
      out(va_arg(args, long long));
      break;
    case ArgType::String:
      out(va_arg(args, const char*));
      break;
    case ArgType::WideString:
      out(va_arg(args, const wchar_t*));
      break;
    case ArgType::Pointer:
      out(va_arg(args, void*));
      break;
    case ArgType::Double:
      out(va_arg(args, double));
      break;
    case ArgType::LongDouble:
      out(va_arg(args, long double));
      break;
  }
}

}  // namespace

void cliprint_vfprintf(FILE* fp, const char* fmt, va_list args) {
  FormatScan scan;
  const char* function = "int cliprint::getArgLenList(const char*, int*, int*, bool*)";
  scanFormat(fmt, scan, function);
  if (scan.count == 0) return;
  // Second pass, printing: text goes out as bytes, never through printf, so nothing the scan
  // took for text can read or write an argument.
  va_list ap;
  va_copy(ap, args);
  VaEnd guard{ap};
  FormatScan printing;
  int next = 0;
  scanFormat(fmt, printing, function, [&](int from, int to) {
    while (next < scan.count && scan.conv[next].end <= from) {
      printConversion(fp, fmt, scan.conv[next++], ap);
    }
    put(fp, fmt + from, static_cast<size_t>(to - from));
  });
  while (next < scan.count) printConversion(fp, fmt, scan.conv[next++], ap);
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

// Through the same body as addVaFrillsWrapper, without a call through the library's
// exported name.
int addFrills(void* p, const char* fmt, int count, ...) {
  if (!p) return 0;
  va_list args;
  va_start(args, count);
  int written = cliprint::frills(*printer(p), fmt, args, 320, cliprint::kVaFrillsWrapper);
  va_end(args);
  return written;
}

void cliprintSigintHandler(int) { cliprint::interruptFlag.store(1, std::memory_order_relaxed); }

// The exported name `end` itself, for callers that bind to it directly.
void cliprintExportedEnd(void* p) __asm__(CLIPRINT_SYMBOL("end"));
void cliprintExportedEnd(void* p) { end(p); }

// The cliprint-prefixed names, for callers whose own names clash with the short ones.
void* cliprintInitPrinter(int fd, uint32_t format) { return initPrinter(fd, format); }
void cliprintDeinitPrinter(void* p) { deinitPrinter(p); }
uint32_t cliprintStringToOutputFormat(const char* s) { return stringToOutputFormat(s); }
void cliprintFlush(void) { flush(); }
void cliprintStart(void* p) { start(p); }
void cliprintStartList(void* p, const char* name) { startList(p, name); }
void cliprintEndList(void* p) { endList(p); }
void cliprintStartListEntry(void* p) { startListEntry(p); }
void cliprintEndListEntry(void* p) { endListEntry(p); }
void cliprintStartSubmodel(void* p, const char* name) { startSubmodel(p, name); }
void cliprintEndSubmodel(void* p) { endSubmodel(p); }
void cliprintStartDict(void* p, const char* name) { startDict(p, name); }
void cliprintEndDict(void* p) { endDict(p); }
int cliprintAddFrills(void* p, const char* fmt, int count, ...) {
  if (!p) return 0;
  va_list args;
  va_start(args, count);
  int written = cliprint::frills(*printer(p), fmt, args, 320, cliprint::kVaFrillsWrapper);
  va_end(args);
  return written;
}

}  // extern "C"
