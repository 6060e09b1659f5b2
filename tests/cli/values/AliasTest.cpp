/*
 * Checks the Alias value, a command text together with a map from unsigned keys to command texts.
 * A small builder fills the aliases, and a helper reads the map back through its const iterator,
 * so setting, ordering and reading are exercised together. The cases cover equality, updates from
 * another alias or from borrowed views, access by key, copying and emptying. Where nodes have been
 * replaced, removed or copied, the map's own audit must still count zero errors.
 */
#include "cli/values/Alias.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Alias = Cli::Config::Alias;

// Sets the entries in list order, so a key listed twice would keep its later text.
Alias make(char const* text, std::vector<std::pair<unsigned, char const*>> entries) {
  Alias a{Orb::String8(text)};
  for (auto const& [k, v] : entries) a.originalCmdIs(k, v);
  return a;
}

// Copies the map out in iteration order, so comparing the result with a literal vector checks the
// order of the keys as well as their texts.
std::vector<std::pair<unsigned, std::string>> entries(Alias const& a) {
  std::vector<std::pair<unsigned, std::string>> out;
  for (auto it = a.originalCmdIteratorConst(); it; ++it)
    out.emplace_back(it->fwkKey(), it->fwkValue().str());
  return out;
}

TEST(AliasTest, Equality) {
  struct Case {
    char const* what;
    Alias a, b;
    bool equal;
  } const cases[] = {
      {"two defaults", Alias(), Alias(), true},
      {"same text and entries", make("x", {{1, "A"}, {2, "B"}}), make("x", {{2, "B"}, {1, "A"}}),
       true},
      {"text differs", make("x", {}), make("y", {}), false},
      {"same text, different key", make("x", {{1, "A"}}), make("x", {{2, "A"}}), false},
      {"one more entry", make("x", {{1, "A"}, {2, "B"}}), make("x", {{1, "A"}}), false},
      {"same key, other text", make("x", {{1, "A"}}), make("x", {{1, "B"}}), false},
      {"empty text vs entry", Alias(), make("", {{0, ""}}), false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Equality is asked both ways round, because a comparison that walked the entries of one side
    // alone could miss the extra {2, "B"} on the other.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a != c.b, !c.equal);
  }
}

// An update compares the stored texts with the new ones before it stores anything: a
// difference in any one byte, at any length, is a change, and equal texts in other blocks
// are none. Both the writer's update (from another alias) and the copy's (from the views
// of a message) are run, the difference in the alias text and in an entry's.
TEST(AliasTest, UpdateSeesEveryDifferingByteOfItsTexts) {
  auto text = [](std::size_t n) {
    std::string t;
    // The letters repeat after 'z', so the text has no NUL in it and passes whole through c_str()
    // below.
    for (std::size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    return t;
  };
  auto update = [](Alias& stored, Alias const& to, bool fromViews) {
    if (!fromViews) return stored.updateFrom(to);
    // The views borrow the texts of `to`, which therefore has to outlive the updateFrom call.
    std::vector<Alias::EntryView> entries;
    for (auto it = to.originalCmdIteratorConst(); it; ++it)
      entries.push_back({it->fwkKey(), it->fwkValue().view()});
    std::vector<Orb::String8> scratch(entries.size() + 1);
    return stored.updateFrom(Alias::View{to.cmdAlias().view(), entries}, scratch);
  };
  for (bool fromViews : {false, true}) {
    for (std::size_t n = 0; n <= 40; ++n) {
      std::string const base = text(n);
      for (bool inEntry : {false, true}) {
        SCOPED_TRACE((fromViews ? "views, " : "alias, ") + std::to_string(n) +
                     (inEntry ? " bytes, entry" : " bytes, alias text"));
        auto with = [&](std::string const& t) {
          return inEntry ? make(base.c_str(), {{1, t.c_str()}})
                         : make(t.c_str(), {{1, base.c_str()}});
        };
        Alias stored = with(base);
        EXPECT_EQ(update(stored, with(base), fromViews), Alias::Update::Equal);
        // One text is a byte longer and one a byte shorter, to catch a comparison that stops at
        // the common length. With n = 0 there is no shorter one.
        std::vector<std::string> others = {base + "z"};
        if (n) others.push_back(base.substr(0, n - 1));
        for (std::size_t i = 0; i < n; ++i) {
          std::string t = base;
          // Flipping bit 0x20 turns 'a' (0x61) into 'A' (0x41), so exactly one byte differs and it
          // is not zero.
          t[i] = static_cast<char>(t[i] ^ 0x20);
          others.push_back(t);
        }
        for (std::string const& t : others) {
          Alias const to = with(t);
          // Each text needs a fresh stored alias, since an update that is taken changes it.
          Alias s = with(base);
          ASSERT_EQ(update(s, to, fromViews), Alias::Update::Taken) << t;
          EXPECT_EQ(s, to) << t;
        }
      }
    }
  }
}

TEST(AliasTest, EntriesAreSetReadAndRemovedByKey) {
  Alias a{Orb::String8("sh")};
  EXPECT_EQ(a.cmdAlias(), "sh");
  a.originalCmdIs(1, "A");
  a.originalCmdIs(1, "B");
  EXPECT_EQ(entries(a), (std::vector<std::pair<unsigned, std::string>>{{1, "B"}}));

  EXPECT_EQ(a.originalCmd(7), "");
  EXPECT_EQ(a.originalCmdMap().members(), 1u);  // reading added nothing

  a.originalCmdIs(0xffffffffu, "max");
  a.originalCmdIs(0, "zero");
  // Keys come back in unsigned order although they were set as 1, 0xffffffff, 0. A signed
  // comparison would put 0xffffffff first, as -1.
  EXPECT_EQ(entries(a), (std::vector<std::pair<unsigned, std::string>>{
                            {0, "zero"}, {1, "B"}, {0xffffffffu, "max"}}));

  // newOriginalCmd replaces an existing entry by a new node.
  Alias::OrbOriginalCmd* old = a.originalCmdMap()[1];
  Orb::Ptr<Alias::OrbOriginalCmd> fresh = a.newOriginalCmd(1, "C");
  EXPECT_NE(fresh.ptr(), old);
  EXPECT_EQ(a.originalCmdMap()[1], fresh.ptr());
  EXPECT_EQ(a.originalCmd(1), "C");
  EXPECT_EQ(a.originalCmdMap().members(), 3u);

  EXPECT_EQ(a.originalCmdDel(1), "C");
  EXPECT_EQ(a.originalCmdDel(1), "");  // absent: nothing happens
  EXPECT_EQ(a.originalCmdMap().members(), 2u);
  EXPECT_EQ(a.originalCmdMap().auditErrors(), 0u);
}

TEST(AliasTest, CopiesAreIndependent) {
  Alias src = make("a text longer than fifteen bytes", {{1, "cmd1"}, {2, "cmd2"}, {3, "cmd3"}});
  Alias copy(src);
  EXPECT_EQ(copy, src);
  EXPECT_EQ(copy.cmdAlias().sharedData(), src.cmdAlias().sharedData());  // shared text
  EXPECT_NE(copy.originalCmdMap()[1], src.originalCmdMap()[1]);          // new nodes
  copy.originalCmdIs(2, "changed");
  EXPECT_EQ(src.originalCmd(2), "cmd2");
  EXPECT_NE(copy, src);

  Alias assigned = make("other", {{9, "x"}});
  assigned = src;
  EXPECT_EQ(assigned, src);
  assigned.originalCmdDelAll();
  EXPECT_EQ(src.originalCmdMap().members(), 3u);
  // The map is empty at this point. The second self-assignment below repeats the check with three
  // entries, which clearing before copying would lose.
  Alias& self = assigned;
  assigned = self;  // self-assignment keeps the value
  EXPECT_EQ(assigned.originalCmdMap().members(), 0u);
  assigned = src;
  Alias const& same = assigned;
  assigned = same;  // onto itself: unchanged
  EXPECT_EQ(assigned, src);
  EXPECT_EQ(assigned.originalCmdMap().auditErrors(), 0u);
}

TEST(AliasTest, DelAllEmptiesTheMap) {
  Alias a = make("x", {{3, "c"}, {1, "a"}, {2, "b"}});
  a.originalCmdDelAll();
  EXPECT_EQ(a.originalCmdMap().members(), 0u);
  EXPECT_FALSE(a.originalCmdIteratorConst());
  // The alias text must survive: the emptied alias equals one built from "x" alone.
  EXPECT_EQ(a, Alias(Orb::String8("x")));
  a.originalCmdDelAll();  // empty: unchanged
  EXPECT_EQ(a.originalCmdMap().members(), 0u);
}

}  // namespace
