// The attribute-log input: strings read back in order, and reads that ask for more than
// arrived refused without moving.
#include "Orb/NboAttrLog.h"

#include <gtest/gtest.h>

#include <string>

#include "Orb/Exception.h"

namespace {

std::string encoded(std::string const& s) {
  std::uint32_t n = static_cast<std::uint32_t>(s.size());
  std::string r = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                   static_cast<char>(n >> 8), static_cast<char>(n)};
  return r + s;
}

TEST(NboAttrLogInTest, ReadsStringsInTheOrderWritten) {
  std::string const big(70000, 'q');  // a length that needs three bytes
  std::string const bytes =
      encoded("prompt") + encoded("") + encoded(std::string("\0\xff", 2)) + encoded(big);
  Orb::NboAttrLog::In in(bytes);
  EXPECT_EQ(in.size(), bytes.size());
  EXPECT_EQ(in.nextString(), "prompt");
  EXPECT_EQ(in.position(), 10u);
  EXPECT_EQ(in.nextString(), "");
  EXPECT_EQ(in.nextString().view(), std::string_view("\0\xff", 2));
  EXPECT_EQ(in.nextString().view(), big);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_THROW(in.nextString(), Orb::RangeException);
}

TEST(NboAttrLogInTest, KeepsItsOwnCopyOfTheBytes) {
  std::string bytes = encoded("kept");
  Orb::NboAttrLog::In in(bytes.data(), bytes.size());
  bytes.assign(bytes.size(), '\xff');
  EXPECT_EQ(in.nextString(), "kept");
}

TEST(NboAttrLogInTest, RefusedReadLeavesThePositionForTheNextCheck) {
  // A good string followed by one whose length runs past the end.
  std::string const bytes = encoded("ok") + encoded("truncated").substr(0, 7);
  Orb::NboAttrLog::In in(bytes);
  EXPECT_EQ(in.nextString(), "ok");
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      in.nextString();
      ADD_FAILURE() << "no error";
    } catch (Orb::RangeException const& e) {
      EXPECT_STREQ(e.what(), "attribute log: string of 9 bytes but 3 left in the message");
    }
    EXPECT_EQ(in.position(), 6u);
    EXPECT_EQ(in.remaining(), 7u);
  }
}

}  // namespace
