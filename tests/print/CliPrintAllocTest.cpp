// StringAttrInfo under a failing allocator: a copy that cannot allocate leaves the old value
// in place (strong guarantee), and the length of a text past 4 GiB is not cut to 32 bits.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "print/CliPrint"
#include "tests/print/PrintTestSupport.h"
#include "tests/support/FailingAllocator.h"

namespace {

using cliprint::StringAttrInfo;

std::string shown(StringAttrInfo& a) {
  return printtest::printed(1, [&](cliprint::Printer& p) { p.addAttributes("%s", 1, a.getArg()); });
}

TEST(StringAttrInfoAlloc, FailedCopyKeepsTheOldValue) {
  std::string const oldLong(150, 'o');
  std::string newLong(300, 'n');
  std::string newShort = "short";
  struct Case {
    const char* what;
    std::string before;
  } const cases[] = {{"inline before", "kept"}, {"owned before", oldLong}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    StringAttrInfo a("s");
    a.setValue(std::string(c.before).data(), static_cast<unsigned>(c.before.size()));
    bool const wasOwned = a.owned;
    bool threw = false;
    try {
      failalloc::Limit limit(0);
      a.setValue(newLong.data());
    } catch (std::bad_alloc const&) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_TRUE(a.hasValue);
    EXPECT_EQ(a.owned, wasOwned);
    EXPECT_EQ(shown(a), c.before);  // readable, not freed
    {
      failalloc::Limit limit(0);
      a.setValue(newShort.data());  // an inline copy needs no allocation
    }
    EXPECT_EQ(shown(a), "short");
    EXPECT_FALSE(a.owned);
  }
}

TEST(StringAttrInfoAlloc, CopyFromItsOwnValue) {
  StringAttrInfo a("s");
  std::string text(120, 't');
  a.setValue(text.data());
  a.setValue(const_cast<char*>(a.value.str) + 100);  // 20 bytes of its own heap copy
  EXPECT_EQ(shown(a), std::string(20, 't'));
  a.setValue(const_cast<char*>(a.value.str) + 5);  // and of its own inline buffer
  EXPECT_EQ(shown(a), std::string(15, 't'));
}

// 4 GiB + 16 bytes of text without 4 GiB of memory: one 2 MiB page-cache file mapped over
// and over, then a private page with the last 16 bytes and the terminator.
TEST(StringAttrInfoAlloc, LengthsPast4GiBAreNotCut) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer checks all 4 GiB of the text's shadow, at a cost in memory that a
  // shared test machine should not pay; the length arithmetic is the same without it.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  constexpr size_t kChunk = size_t{2} << 20;
  constexpr size_t kBig = size_t{4} << 30;
  int fd = memfd_create("text", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, kChunk), 0);
  std::string chunk(kChunk, 'x');
  ASSERT_EQ(pwrite(fd, chunk.data(), kChunk, 0), static_cast<ssize_t>(kChunk));
  size_t const total = kBig + kChunk;
  char* base = static_cast<char*>(
      mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  for (size_t off = 0; off < kBig; off += kChunk) {
    ASSERT_NE(mmap(base + off, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0), MAP_FAILED);
  }
  char* tail = static_cast<char*>(mmap(base + kBig, kChunk, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0));
  ASSERT_NE(tail, MAP_FAILED);
  std::memset(tail, 'x', 16);
  tail[16] = '\0';

  StringAttrInfo a("s");
  a.setValue(const_cast<char*>("before"));
  bool threw = false;
  try {
    // Refused, so nothing of 4 GiB is copied: the request's size is what is looked at.
    failalloc::Limit limit(0);
    a.setValue(base);
  } catch (std::bad_alloc const&) {
    threw = true;
  }
  EXPECT_TRUE(threw);  // a length cut to 16 would have copied inline without allocating
  EXPECT_EQ(failalloc::refusedSize.load(), kBig + 16 + 1);
  EXPECT_STREQ(a.value.str, "before");
  munmap(base, total);
  close(fd);
}

}  // namespace
