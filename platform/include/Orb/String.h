// Counted 8-bit strings.
//
// A String8 is 16 bytes. Texts of up to 15 bytes live inline (copying one copies 16
// bytes); longer texts live in one counted block (String8::Data) shared by every copy.
// Either way a String8 is immutable: "changing" one makes a new value. Comparison is
// by content (bytes, then length), never by identity. hash() is a 32-bit hash of the
// content whose low bits are well mixed, so a table may use them directly.
//
// Texts may contain any byte, NUL included; c_str() is NUL-terminated for convenience.
// The inline bytes past the text are always zero, so two inline texts are equal exactly
// when their 16 bytes are: keys of up to 15 bytes compare in two word comparisons.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "Orb/Ptr.h"

namespace Orb {

namespace detail {
inline std::uint64_t load64(char const* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t load32(char const* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
// Whether the n bytes at p and q are equal, for 8 <= n <= 32, without a call: overlapping
// words from both ends cover them (a call to memcmp costs short texts more than this).
inline bool sameBytes8To32(char const* p, char const* q, std::size_t n) {
  std::uint64_t d = (load64(p) ^ load64(q)) | (load64(p + n - 8) ^ load64(q + n - 8));
  if (n > 16) d |= (load64(p + 8) ^ load64(q + 8)) | (load64(p + n - 16) ^ load64(q + n - 16));
  return d == 0;
}
}  // namespace detail

// Eight bytes per step through a multiply-xorshift; the final mix spreads every input
// bit over the low bits, which hash tables use first. Tails are read with overlapping
// word loads rather than copied byte by byte, which would stall on store forwarding.
// Inline: every lookup and insertion of a keyed map hashes its key once.
inline std::uint32_t stringHash(char const* p, std::size_t n) {
  using detail::load32;
  using detail::load64;
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ (n * 0xff51afd7ed558ccdull);
  if (n >= 8) {
    char const* const last = p + n - 8;
    for (; p < last; p += 8) {
      h = (h ^ load64(p)) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    h = (h ^ load64(last)) * 0x94d049bb133111ebull;
  } else if (n >= 4) {
    std::uint64_t t = load32(p) | (load32(p + n - 4) << 32);
    h = (h ^ t) * 0x94d049bb133111ebull;
  } else if (n) {
    auto byte = [p](std::size_t i) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i]));
    };
    h = (h ^ (byte(0) | byte(n / 2) << 8 | byte(n - 1) << 16)) * 0x94d049bb133111ebull;
  }
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  h *= 0xd6e8feb86659fd93ull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

class String8 {
 public:
  static constexpr std::size_t kInlineMax = 15;

  // The counted block of a long text.
  struct Data {
    mutable std::uint32_t refs;
    std::uint32_t size;
    char text[1];  // size + 1 bytes

    bool operator==(Data const& o) const {
      return size == o.size && std::memcmp(text, o.text, size) == 0;
    }
    bool operator<(Data const& o) const {
      return std::string_view(text, size) < std::string_view(o.text, o.size);
    }
  };

  class IteratorConst;
  class Iterator;  // a string being received piece by piece

  String8() { clearInline(); }
  String8(char const* s) : String8(s, s ? std::strlen(s) : 0) {}
  String8(char const* s, std::size_t n) {
    if (n <= kInlineMax)
      assignInline(s, n);
    else
      assignShared(s, n);
  }
  String8(std::string_view s) : String8(s.data(), s.size()) {}
  String8(std::string const& s) : String8(s.data(), s.size()) {}
  // Forced inline, as the count changes are (see retain).
  [[gnu::always_inline]] String8(String8 const& o) {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (isHeap()) retain(heap());
  }
  String8(String8&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.clearInline();
  }
  [[gnu::always_inline]] ~String8() {
    if (isHeap()) release(heap());
  }
  String8& operator=(String8 const& o) {
    if (this != &o) {
      String8 t(o);
      swap(t);
    }
    return *this;
  }
  String8& operator=(String8&& o) noexcept {
    swap(o);
    return *this;
  }

  // Replaces the content with n bytes of s starting at offset.
  void init(char const* s, std::size_t offset, std::size_t n) {
    String8 t(s + offset, n);
    swap(t);
  }
  // Replaces the content with the n bytes at s (which must not lie in this string's own
  // block). A block no other string shares takes them in place when they need a block
  // of its size class: no allocation, no release.
  void assign(char const* s, std::size_t n) {
    if (n > kInlineMax && isHeap() && overwrite(heap(), s, n)) return;
    String8 t(s, n);
    swap(t);
  }

  void swap(String8& o) noexcept {
    unsigned char t[sizeof raw_];
    std::memcpy(t, raw_, sizeof raw_);
    std::memcpy(raw_, o.raw_, sizeof raw_);
    std::memcpy(o.raw_, t, sizeof raw_);
  }

  std::size_t size() const { return isHeap() ? heap()->size : kInlineMax - raw_[kInlineMax]; }
  bool empty() const { return size() == 0; }
  char const* data() const { return isHeap() ? heap()->text : reinterpret_cast<char const*>(raw_); }
  char const* c_str() const { return data(); }
  std::string_view view() const { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  char operator[](std::size_t i) const { return data()[i]; }

  std::uint32_t hash() const { return stringHash(data(), size()); }

  // The shared block, or null for an inline text.
  Data const* sharedData() const { return isHeap() ? heap() : nullptr; }

  // Equal words: the same inline text or the same shared block. Otherwise only two
  // shared blocks can hold equal texts (an inline text is never longer than 15 bytes, a
  // shared one always is).
  friend bool operator==(String8 const& a, String8 const& b) {
    if (a.word(0) == b.word(0) && a.word(1) == b.word(1)) return true;
    if (!a.isHeap() || !b.isHeap()) return false;
    return *a.heap() == *b.heap();
  }
  friend bool operator==(String8 const& a, char const* b) { return a.view() == b; }
  friend auto operator<=>(String8 const& a, String8 const& b) { return a.view() <=> b.view(); }

 private:
  static constexpr unsigned char kHeapTag = 0xff;

  bool isHeap() const { return raw_[kInlineMax] == kHeapTag; }
  Data* heap() const {
    Data* d;
    std::memcpy(&d, raw_, sizeof d);
    return d;
  }
  std::uint64_t word(int i) const {
    return detail::load64(reinterpret_cast<char const*>(raw_) + 8 * i);
  }
  void wordsIs(std::uint64_t w0, std::uint64_t w1) {
    std::memcpy(raw_, &w0, 8);
    std::memcpy(raw_ + 8, &w1, 8);
  }
  void clearInline() { wordsIs(0, static_cast<std::uint64_t>(kInlineMax) << 56); }
  // Builds both words in registers and stores each once: no byte loop, no call, and a
  // later word load (comparison, copy) reads what one store wrote.
  void assignInline(char const* s, std::size_t n) {
    using detail::load32;
    using detail::load64;
    std::uint64_t w0 = 0, w1 = 0;
    if (n >= 8) {
      w0 = load64(s);
      // The bytes 8..n-1 are the top n-8 bytes of the word ending at the text's end.
      if (n > 8) w1 = load64(s + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
      w0 = load32(s) | (load32(s + n - 4) << (8 * (n - 4)));
    } else if (n) {
      auto byte = [s](std::size_t i) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(s[i]));
      };
      w0 = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
    }
    wordsIs(w0, w1 | static_cast<std::uint64_t>(kInlineMax - n) << 56);
  }
  void assignShared(char const* s, std::size_t n);
  // Takes over a block of size d->size (refs and terminator set by the caller).
  void adoptShared(Data* d) {
    wordsIs(reinterpret_cast<std::uintptr_t>(d), static_cast<std::uint64_t>(kHeapTag) << 56);
  }
  // Blocks of a long text come from the block cache (Orb/Ptr.h), by this size.
  static constexpr std::size_t blockBytes(std::size_t n) { return offsetof(Data, text) + n + 1; }

  // Counts change here, inline: every copy and destruction of a long text in a caller's
  // code would otherwise be a call into the framework library. Only the free is a call.
  // Forced: in a large unit the compiler otherwise keeps many of them out of line, where
  // another library reaches them through its procedure linkage table after all.
  [[gnu::always_inline]] static void retain(Data* d) {
    if (VFPtrInterface::enableThreadSafePointers)
      std::atomic_ref<std::uint32_t>(d->refs).fetch_add(1, std::memory_order_relaxed);
    else
      ++d->refs;
  }
  [[gnu::always_inline]] static void release(Data* d) {
    std::uint32_t after;
    if (VFPtrInterface::enableThreadSafePointers)
      after = std::atomic_ref<std::uint32_t>(d->refs).fetch_sub(1, std::memory_order_acq_rel) - 1;
    else
      after = --d->refs;
    if (after == 0) [[unlikely]]
      freeShared(d);
  }
  [[gnu::cold]] static void freeShared(Data* d);

  // Puts the n bytes at s into d when this string holds d's only count and d's size
  // class is the one n needs; false otherwise (d unchanged).
  static bool overwrite(Data* d, char const* s, std::size_t n) {
    std::uint32_t const refs =
        VFPtrInterface::enableThreadSafePointers
            ? std::atomic_ref<std::uint32_t>(d->refs).load(std::memory_order_acquire)
            : d->refs;
    // A block beyond the cache's sizes has exactly the size it was asked for, so it is
    // never taken; a cached one has its class's size, which any size of that class fits.
    std::size_t const had = blockBytes(d->size), need = blockBytes(n);
    if (refs != 1 || had > BlockCache::kMaxSize ||
        BlockCache::classOf(had) != BlockCache::classOf(need))
      return false;
    if (n <= 32) {
      // A block holds more than 15 bytes: two overlapping 16-byte moves, without a call.
      std::memcpy(d->text, s, 16);
      std::memcpy(d->text + n - 16, s + n - 16, 16);
    } else {
      std::memcpy(d->text, s, n);
    }
    d->size = static_cast<std::uint32_t>(n);
    d->text[n] = 0;
    return true;
  }

  // Inline: bytes 0..14 the text followed by zeros (so NUL-terminated), byte 15 =
  // 15 - size (0 when full, doubling as the terminator). Heap: bytes 0..7 the Data
  // pointer, bytes 8..14 zero, byte 15 = 0xff.
  alignas(8) unsigned char raw_[16];
};

// A read position in a text, for readers that consume it piece by piece. It shares the
// text, so it stays valid whatever becomes of the String8 it was made from; two
// iterators compare by position and are meant to be over the same text.
class String8::IteratorConst {
 public:
  IteratorConst() = default;
  // Requires position <= text.size().
  IteratorConst(String8 const& text, std::size_t position) : text_(text), pos_(position) {}

  String8 const& text() const { return text_; }
  std::size_t position() const { return pos_; }
  char const* ptr() const { return text_.data() + pos_; }
  char operator*() const { return text_.data()[pos_]; }
  IteratorConst& operator++() {
    ++pos_;
    return *this;
  }
  IteratorConst& operator+=(std::size_t n) {
    pos_ += n;
    return *this;
  }
  friend bool operator==(IteratorConst const& a, IteratorConst const& b) {
    return a.pos_ == b.pos_;
  }

 private:
  String8 text_;
  std::size_t pos_ = 0;
};

// A string being assembled from the pieces of an attribute log (Orb/NboAttrLog.h). The
// first piece announces the whole length; each piece says where it stands, so the string
// is complete exactly when every announced byte has arrived, not when a piece "looks"
// last. Appending checks each piece against what was announced and refuses (returns
// false, changing nothing) a piece out of place; only bytes that arrived are ever held.
//
// The bytes are held in a block a String8 can adopt, so take() hands the assembled text
// over without copying it. The block grows geometrically but never beyond the announced
// length nor beyond kReserveFactor times the bytes the peer paid for: those received for
// this string, plus those a piece says have arrived behind it (see pieceIs). A peer
// announcing a long string and sending little makes us reserve little; one that has sent
// an eighth of it gets it reserved whole at once, with no copy on growth.
class String8::Iterator {
 public:
  static constexpr std::size_t kReserveFactor = 8;
  Iterator() = default;
  Iterator(Iterator const& o);
  Iterator(Iterator&& o) noexcept
      : buf_(o.buf_), cap_(o.cap_), size_(o.size_), total_(o.total_), started_(o.started_) {
    o.buf_ = nullptr;
    o.cap_ = o.size_ = o.total_ = 0;
    o.started_ = false;
  }
  Iterator& operator=(Iterator o) noexcept {
    swap(o);
    return *this;
  }
  ~Iterator() { freeBlock(buf_); }

  // True once a first piece arrived.
  bool started() const { return started_; }
  // The announced length (0 before the first piece).
  std::size_t total() const { return total_; }
  std::size_t size() const { return size_; }
  // Bytes reserved for the text.
  std::size_t capacity() const { return cap_; }
  // Announced bytes still to come; 0 once complete.
  std::size_t outstanding() const { return total_ - size_; }
  bool complete() const { return started_ && size_ == total_; }
  // What has arrived so far (the whole string once complete).
  String8 string() const { return String8(buf_ ? buf_->text : "", size_); }
  // What has arrived so far, without a copy; the iterator is left cleared.
  String8 take();

  // Appends the n bytes at p, announced as standing at offset of a string of total
  // bytes. Refused unless offset is where the received bytes end, total matches what
  // the first piece announced, and the piece ends within total. paid: bytes that have
  // arrived behind this piece and that no other string has been reserved against (the
  // caller's to count once).
  bool pieceIs(std::size_t total, std::size_t offset, char const* p, std::size_t n,
               std::size_t paid = 0) {
    if (started_ ? total != total_ : offset != 0) return false;
    if (offset != size_ || n > total - offset) return false;
    if (n > cap_ - size_) reserveFor(total, n, paid);
    started_ = true;
    total_ = total;
    if (n) std::memcpy(buf_->text + size_, p, n);
    size_ += n;
    return true;
  }
  void clear() { *this = Iterator(); }
  void swap(Iterator& o) noexcept {
    std::swap(buf_, o.buf_);
    std::swap(cap_, o.cap_);
    std::swap(size_, o.size_);
    std::swap(total_, o.total_);
    std::swap(started_, o.started_);
  }

 private:
  void reserveFor(std::size_t total, std::size_t n, std::size_t paid);
  static void freeBlock(Data* d);

  Data* buf_ = nullptr;  // cap_ + 1 bytes of text
  std::size_t cap_ = 0;
  std::size_t size_ = 0;
  std::size_t total_ = 0;
  bool started_ = false;
};

// An entity's name: a String8 of its own type so that constructors say what they take.
class Name : public String8 {
 public:
  using String8::String8;
  Name() = default;
  Name(String8 const& s) : String8(s) {}
};

}  // namespace Orb

template <>
struct std::hash<Orb::String8> {
  std::size_t operator()(Orb::String8 const& s) const { return s.hash(); }
};
