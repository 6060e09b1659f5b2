// Calls a printf-like function with arguments whose types are known only at run time, as
// cliprint_vfprintf reads them (cliprint::ArgType), through libffi's variadic calls. The
// values come from the fuzzer's bytes; strings live in the object, so they stay valid for
// the call.
#pragma once

#include <ffi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "print/CliPrint"

namespace fuzzargs {

// Takes bytes off the end of the input, zeros when it runs out.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t take(size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n && size_ > 0; ++i) v = v << 8 | data_[--size_];
    return v;
  }
  size_t left() const { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

class Args {
 public:
  static constexpr int kMax = 10;

  // One argument of each given type. asciiOnly keeps characters and wide strings in
  // ASCII, which every locale can print (a wide character the locale cannot convert
  // makes printf stop).
  Args(const cliprint::ArgType* types, int count, Bytes& bytes, bool asciiOnly) : count_(count) {
    for (int i = 0; i < count; ++i) {
      Slot& s = slots_[i];
      switch (types[i]) {
        case cliprint::ArgType::Int:
          s.i = static_cast<int>(bytes.take(4));
          if (asciiOnly) s.i &= 0x7f;
          s.type = &ffi_type_sint;
          s.value = &s.i;
          break;
        case cliprint::ArgType::Long:
          s.l = static_cast<long>(bytes.take(8));
          s.type = &ffi_type_slong;
          s.value = &s.l;
          break;
        case cliprint::ArgType::LongLong:
          s.ll = static_cast<long long>(bytes.take(8));
          s.type = &ffi_type_sint64;
          s.value = &s.ll;
          break;
        case cliprint::ArgType::String: {
          size_t n = bytes.take(1) % 24;
          for (size_t k = 0; k < n; ++k) s.text += static_cast<char>(bytes.take(1) % 255 + 1);
          s.p = s.text.c_str();
          s.type = &ffi_type_pointer;
          s.value = &s.p;
          break;
        }
        case cliprint::ArgType::WideString: {
          size_t n = bytes.take(1) % 24;
          for (size_t k = 0; k < n; ++k) s.wide += static_cast<wchar_t>(bytes.take(1) % 127 + 1);
          s.p = s.wide.c_str();
          s.type = &ffi_type_pointer;
          s.value = &s.p;
          break;
        }
        case cliprint::ArgType::Pointer:
          s.p = reinterpret_cast<const void*>(static_cast<uintptr_t>(bytes.take(8)));
          s.type = &ffi_type_pointer;
          s.value = &s.p;
          break;
        case cliprint::ArgType::Double: {
          uint64_t bits = bytes.take(8);
          std::memcpy(&s.d, &bits, sizeof s.d);
          s.type = &ffi_type_double;
          s.value = &s.d;
          break;
        }
        case cliprint::ArgType::LongDouble: {
          uint64_t bits = bytes.take(8);
          double d;
          std::memcpy(&d, &bits, sizeof d);
          s.ld = static_cast<long double>(d) * (bytes.take(1) & 1 ? 1e300L : 1.0L);
          s.type = &ffi_type_longdouble;
          s.value = &s.ld;
          break;
        }
      }
    }
  }

  // fn(fp, fmt, args...), fn being variadic after its two fixed arguments.
  void call(void (*fn)(), FILE* fp, const char* fmt) {
    ffi_type* types[2 + kMax] = {&ffi_type_pointer, &ffi_type_pointer};
    void* values[2 + kMax] = {&fp, &fmt};
    for (int i = 0; i < count_; ++i) {
      types[2 + i] = slots_[i].type;
      values[2 + i] = slots_[i].value;
    }
    ffi_cif cif;
    if (ffi_prep_cif_var(&cif, FFI_DEFAULT_ABI, 2, 2 + count_, &ffi_type_sint, types) != FFI_OK)
      std::abort();
    ffi_arg result;
    ffi_call(&cif, fn, &result, values);
  }

 private:
  struct Slot {
    int i = 0;
    long l = 0;
    long long ll = 0;
    const void* p = nullptr;
    double d = 0;
    long double ld = 0;
    std::string text;
    std::wstring wide;
    ffi_type* type = nullptr;
    void* value = nullptr;
  };
  Slot slots_[kMax];
  int count_;
};

// What fmt would make the scan assert on (more than ten '%' bytes could), or make printf
// spend its time on padding (a number of more than three digits): left out.
inline bool tooCostly(const std::string& fmt) {
  int percents = 0, digits = 0;
  for (char c : fmt) {
    percents += c == '%';
    digits = c >= '0' && c <= '9' ? digits + 1 : 0;
    if (percents > 10 || digits > 3) return true;
  }
  return false;
}

// cliprint_vfprintf's output for fmt with args, in memory.
inline int cliprintVariadic(FILE* fp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  cliprint::cliprint_vfprintf(fp, fmt, ap);
  va_end(ap);
  return 0;
}

template <class F>
std::string capture(F&& print) {
  char* buf = nullptr;
  size_t size = 0;
  FILE* fp = open_memstream(&buf, &size);
  if (!fp) std::abort();
  print(fp);
  std::fclose(fp);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

}  // namespace fuzzargs
