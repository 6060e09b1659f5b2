// The bulk alias operations of Cli::CHelpers: what createAliases leaves in a
// configuration, the exact listing showAliases writes on standard output, and the time
// line each writes on standard error, with a null configuration never touched.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <vector>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <locale>
#include <regex>
#include <string>
#include <vector>

#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/notify/ConfigNotifiee.h"
#include "cli/types/Types.h"
#include "cli/values/Alias.h"

namespace {

// Reads everything written to fd while f runs, through a temporary file.
class Capture {
 public:
  // The file loses its name at once but lives on through file_, so nothing is left in /tmp
  // afterwards. saved_ keeps the original target of fd_ so that finish can put it back. A file,
  // unlike a pipe, takes any amount of output without a reader running alongside.
  explicit Capture(int fd) : fd_(fd) {
    char path[] = "/tmp/clichelpersXXXXXX";
    file_ = mkstemp(path);
    unlink(path);
    saved_ = dup(fd_);
    dup2(file_, fd_);
  }
  // Call this once, since it closes both descriptors. The flushes must come before the dup2, or
  // text still buffered in std::cout or stdout would go to the original target instead of the
  // file.
  std::string finish() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(saved_, fd_);
    close(saved_);
    std::string r;
    char buf[4096];
    // The writes through fd_ moved the file offset that file_ shares, so reading has to go back to
    // the start first.
    lseek(file_, 0, SEEK_SET);
    for (ssize_t n; (n = read(file_, buf, sizeof buf)) > 0;)
      r.append(buf, static_cast<std::size_t>(n));
    close(file_);
    return r;
  }

 private:
  int fd_, file_, saved_;
};

struct Output {
  std::string out, err;
};

template <class F>
Output run(F f) {
  // Both descriptors are redirected before f runs, so out and err hold what it wrote to each, kept
  // apart.
  Capture out(1), err(2);
  f();
  Output o;
  o.err = err.finish();
  o.out = out.finish();
  return o;
}

// regex_match must cover the whole string, so a second line, a missing newline or other than six
// decimals makes this false.
bool isTimeLine(std::string const& s) {
  return std::regex_match(s, std::regex("TIME [0-9]+\\.[0-9]{6}\n"));
}

// Keeps the key of each alias notification in order of arrival, repeats included, so tests can
// check how many came as well as which.
class Heard : public Cli::Config::Notifiee {
 public:
  void onAlias(Orb::String8 key) override { keys.push_back(key.str()); }
  std::vector<std::string> keys;
};

class CHelpersTest : public ::testing::Test {
 protected:
  CHelpersTest() {
    heard->isRegisteredNotifieeIs(true);
    heard->notifierIs(config);
  }
  // Detaches the notifiee while both objects still exist; the members are released after this
  // body, heard before config.
  ~CHelpersTest() override { heard->notifierIs(nullptr); }

  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  Orb::Ptr<Heard> heard = Orb::make<Heard>();
};

// Builds by hand what createAliases should store for number i: for 3, the alias alias3 with
// entries 1 to 3 holding cmd1-3, cmd2-3 and cmd3-3.
Cli::Config::Alias expectedAlias(int i) {
  Cli::Config::Alias a(Orb::String8("alias" + std::to_string(i)));
  for (unsigned k = 1; k <= 3; ++k)
    a.originalCmdIs(k, Orb::String8("cmd" + std::to_string(k) + "-" + std::to_string(i)));
  return a;
}

TEST_F(CHelpersTest, CreateAliasesMakesCountMinusOneAliases) {
  // The count is an exclusive upper bound for numbering that starts at 1, so 4 gives alias1,
  // alias2 and alias3.
  Output o = run([&] { Cli::CHelpers::createAliases(config, 4); });
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(isTimeLine(o.err)) << o.err;
  EXPECT_EQ(config->aliasMap().members(), 3u);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    Cli::Config::Alias a = config->alias(Orb::String8("alias" + std::to_string(i)));
    EXPECT_TRUE(a == expectedAlias(i));
    EXPECT_EQ(a.originalCmdMap().members(), 3u);
  }
  Cli::Config::Alias const last = config->alias("alias3");
  EXPECT_EQ(last.cmdAlias(), "alias3");
  EXPECT_EQ(last.originalCmd(1), "cmd1-3");
  EXPECT_EQ(last.originalCmd(2), "cmd2-3");
  EXPECT_EQ(last.originalCmd(3), "cmd3-3");
  EXPECT_EQ(heard->keys, (std::vector<std::string>{"alias1", "alias2", "alias3"}));
}

TEST_F(CHelpersTest, CreateAliasesWithZeroOrOneMakesNoneButStillTimes) {
  // Zero is the delicate case: count - 1 in unsigned arithmetic would wrap to the largest value
  // instead of meaning no aliases.
  for (unsigned count : {0u, 1u}) {
    SCOPED_TRACE(count);
    Output o = run([&] { Cli::CHelpers::createAliases(config, count); });
    EXPECT_EQ(config->aliasMap().members(), 0u);
    EXPECT_TRUE(heard->keys.empty());
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(isTimeLine(o.err)) << o.err;
  }
}

TEST_F(CHelpersTest, CreateAliasesReplacesWhatDiffersAndLeavesEqualAliasesUnnotified) {
  // The three aliases cover three outcomes: alias1 already equals what will be written and stays
  // silent, alias2 differs and is replaced, and keep is outside the numbering and must survive.
  config->aliasIs("alias1", expectedAlias(1));
  config->aliasIs("alias2", Cli::Config::Alias("other"));
  config->aliasIs("keep", Cli::Config::Alias("keep"));
  // Forgets the notifications caused by the setup, leaving only those from createAliases.
  heard->keys.clear();
  run([&] { Cli::CHelpers::createAliases(config, 3); });
  EXPECT_EQ(heard->keys, (std::vector<std::string>{"alias2"}));
  EXPECT_TRUE(config->alias("alias2") == expectedAlias(2));
  EXPECT_EQ(config->aliasMap().members(), 3u);
  EXPECT_EQ(config->alias("keep").cmdAlias(), "keep");
}

TEST_F(CHelpersTest, ShowAliasesListsOneAliasExactly) {
  run([&] { Cli::CHelpers::createAliases(config, 2); });
  Output o = run([&] { Cli::CHelpers::showAliases(config); });
  EXPECT_EQ(o.out,
            "count 1\n"
            "key alias1\n"
            "  key 1  val cmd1-1\n"
            "  key 2  val cmd2-1\n"
            "  key 3  val cmd3-1\n");
  EXPECT_TRUE(isTimeLine(o.err)) << o.err;
}

TEST_F(CHelpersTest, ShowAliasesWalksTheMapInItsOrderWithEntriesAscending) {
  // This makes alias1 to alias39; with odd added below, the map holds the 40 entries that the
  // listing must count.
  run([&] { Cli::CHelpers::createAliases(config, 40); });
  // Entries set out of order, and a text with blanks, come out as stored, keys ascending.
  Cli::Config::Alias odd("odd");
  odd.originalCmdIs(10, "show run");
  odd.originalCmdIs(2, "");
  config->aliasIs("odd", odd);

  // The map's documented order, derived apart from its iterator: ascending (bit-reversed
  // key hash, key).
  std::vector<std::string> keys{"odd"};
  for (int i = 1; i < 40; ++i) keys.push_back("alias" + std::to_string(i));
  // Ties in the hash fall back to the key text, so the expected order is fully determined even if
  // two keys collide.
  std::sort(keys.begin(), keys.end(), [](std::string const& a, std::string const& b) {
    std::uint32_t ha = Orb::hashMapKeyHash(Orb::String8(a.c_str()));
    std::uint32_t hb = Orb::hashMapKeyHash(Orb::String8(b.c_str()));
    return ha != hb ? ha < hb : a < b;
  });
  std::string want = "count 40\n";
  for (std::string const& key : keys) {
    want += "key " + key + "\n";
    if (key == "odd") {
      // An empty command still gets its line, with the blank after val kept, and 2 comes before 10
      // because keys sort as numbers, not as text.
      want += "  key 2  val \n  key 10  val show run\n";
    } else {
      // Drops the five letters of alias, so alias12 gives 12, the suffix its commands carry.
      std::string i = key.substr(5);
      for (char k : {'1', '2', '3'})
        want += std::string("  key ") + k + "  val cmd" + k + "-" + i + "\n";
    }
  }
  Output o = run([&] { Cli::CHelpers::showAliases(config); });
  EXPECT_EQ(o.out, want);
  EXPECT_TRUE(isTimeLine(o.err)) << o.err;
}

TEST_F(CHelpersTest, ShowAliasesOfAnEmptyConfig) {
  Output o = run([&] { Cli::CHelpers::showAliases(config); });
  EXPECT_EQ(o.out, "count 0\n");
  EXPECT_TRUE(isTimeLine(o.err)) << o.err;
}

// Digits grouped one by one with commas: a locale a program may have given std::cout.
struct GroupEveryDigit : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  // The string holds one character of value 1, a group size of one digit, and the last size
  // repeats for the remaining digits: 255 would print as 2,5,5.
  std::string do_grouping() const override { return "\1"; }
};

// The listing is the same whatever state other code has left std::cout in: numbers stay
// plain decimal and no text is padded.
TEST_F(CHelpersTest, ShowAliasesIgnoresTheStateOfStdCout) {
  Cli::Config::Alias a("a");
  a.originalCmdIs(10, "x");
  a.originalCmdIs(255, "y");
  config->aliasIs("a", a);
  std::string const want =
      "count 1\n"
      "key a\n"
      "  key 10  val x\n"
      "  key 255  val y\n";
  struct Case {
    char const* what;
    std::function<void(std::ostream&)> set;
  } const cases[] = {
      {"hex", [](std::ostream& os) { os << std::hex << std::showbase; }},
      {"showpos", [](std::ostream& os) { os << std::showpos; }},
      {"width and fill", [](std::ostream& os) { os << std::setw(12) << std::setfill('*'); }},
      {"grouping locale",
       [](std::ostream& os) {
         // The new locale owns the facet and deletes it with its last copy, so no delete is needed
         // here.
         os.imbue(std::locale(std::locale::classic(), new GroupEveryDigit));
       }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A stream object without a buffer serves as a store for the flags, width, fill and locale
    // that copyfmt transfers.
    std::ios saved(nullptr);
    saved.copyfmt(std::cout);
    c.set(std::cout);
    Output o = run([&] { Cli::CHelpers::showAliases(config); });
    std::cout.copyfmt(saved);
    // copyfmt gives the stream its old locale back but leaves the one in its buffer alone; imbue
    // sets both.
    std::cout.imbue(saved.getloc());
    EXPECT_EQ(o.out, want);
  }
}

TEST(CHelpersNullConfigTest, NullConfigGetsOnlyTheTimeLine) {
  Orb::Ptr<Cli::Config> const none;
  Output shown = run([&] { Cli::CHelpers::showAliases(none); });
  EXPECT_EQ(shown.out, "");
  EXPECT_TRUE(isTimeLine(shown.err)) << shown.err;
  // With a real configuration, 5 would create four aliases; here just the timing remains.
  Output created = run([&] { Cli::CHelpers::createAliases(none, 5); });
  EXPECT_EQ(created.out, "");
  EXPECT_TRUE(isTimeLine(created.err)) << created.err;
}

TEST(CHelpersTimeLineTest, OneLinePerCallWithTheMeasuredTime) {
  auto config = Cli::configFactory("timed");
  // Both calls share one capture, so standard error must hold two time lines and nothing else.
  Output o = run([&] {
    Cli::CHelpers::createAliases(config, 2000);
    Cli::CHelpers::showAliases(config);
  });
  std::smatch m;
  std::regex const twoLines("TIME ([0-9]+)\\.([0-9]{6})\nTIME ([0-9]+)\\.([0-9]{6})\n");
  ASSERT_TRUE(std::regex_match(o.err, m, twoLines)) << o.err;
  // Each took some time and well under a minute.
  for (int s : {1, 3}) {
    EXPECT_LT(std::stoi(m[s].str()), 60);
    // Group s holds the seconds and s + 1 the microseconds, joined into one number: TIME 0.001500
    // gives 0 * 1000000 + 1500 = 1500.
    EXPECT_GT(std::stoi(m[s].str()) * 1000000 + std::stoi(m[s + 1].str()), 0);
  }
}

}  // namespace
