// The directory tree: entries by name in byte order, paths, and the refusals that keep it
// a tree (so releasing the root releases everything).
#include <gtest/gtest.h>

#include "Orb/Dir.h"
#include "Orb/Exception.h"

namespace {

using Orb::Dir;
using Orb::Entity;
using Orb::Ptr;

Ptr<Entity> leaf(char const* name) { return Orb::make<Entity>(Orb::Name(name)); }

// Runs f and returns the text of the RangeException it throws. An exception of another type passes
// through and fails the test, and "no error" matches none of the expected messages.
std::string message(std::function<void()> const& f) {
  try {
    f();
  } catch (Orb::RangeException const& e) {
    return e.what();
  }
  return "no error";
}

TEST(DirTest, EntriesAreKeptByNameInByteOrderAndReplacedByName) {
  auto root = Orb::dirFactory("");
  for (char const* n : {"b", "a", "B", "aa"}) root->entityIs(leaf(n));
  std::vector<std::string> names;
  for (auto const& [name, e] : root->entries()) names.emplace_back(name.view());
  // 'B' (0x42) sorts before 'a' (0x61), and "a" before "aa" because a prefix comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "aa", "b"}));

  Ptr<Entity> other = leaf("a");
  root->entityIs(other);
  // The second "a" took the place of the first, so the count stays at 4.
  EXPECT_EQ(root->entities(), 4u);
  EXPECT_EQ(root->entity("a"), other);
  EXPECT_EQ(root->entityDel("a"), other);
  EXPECT_EQ(root->entityDel("a"), nullptr);
  EXPECT_EQ(root->entity("zz"), nullptr);
}

TEST(DirTest, PathsAndLookupsFollowTheParents) {
  auto root = Orb::dirFactory("");
  auto cli = root->dirIs("sys")->dirIs("cli");
  // Asking for "sys" again gives back the directory made above, not a second one.
  EXPECT_EQ(root->dirIs("sys"), Ptr<Dir>(cli->parent()));
  EXPECT_EQ(root->path(), "/");
  EXPECT_EQ(cli->path(), "/sys/cli");
  auto e = leaf("config");
  cli->entityIs(e);
  EXPECT_EQ(root->entityAtPath("sys/cli/config"), e);
  // Leading and doubled slashes are skipped, so both spellings reach the same entity.
  EXPECT_EQ(root->entityAtPath("/sys//cli/config"), e);
  EXPECT_EQ(root->entityAtPath("sys/cli/config/deeper"), nullptr);  // config is no directory
  EXPECT_EQ(root->entityAtPath("sys/nothing"), nullptr);
  EXPECT_EQ(root->entityAtPath(""), Ptr<Entity>(root));
  // Taken out, a directory is a root again.
  Ptr<Entity> sys = root->entityDel("sys");
  EXPECT_EQ(static_cast<Dir*>(sys.ptr())->parent(), nullptr);
  EXPECT_EQ(cli->path(), "/cli");
}

TEST(DirTest, RefusesWhatWouldBreakTheTreeAndChangesNothing) {
  auto root = Orb::dirFactory("");
  auto a = root->dirIs("a");
  auto b = a->dirIs("b");
  root->entityIs(leaf("file"));
  // Here a has a parent and also contains b; the parent is what gets reported. The root has no
  // parent, so the next two cases reach the containment check.
  EXPECT_EQ(message([&] { b->entityIs(a); }), "directory already has a parent");
  EXPECT_EQ(message([&] { b->entityIs(root); }), "directory would contain itself");
  EXPECT_EQ(message([&] { root->entityIs(root); }), "directory would contain itself");
  EXPECT_EQ(message([&] { root->entityIs(nullptr); }), "null entity");
  EXPECT_EQ(message([&] { root->dirIs("file"); }), "not a directory");
  // After all five refusals b is still empty and the root still holds just "a" and "file".
  EXPECT_EQ(b->entities(), 0u);
  EXPECT_EQ(root->entities(), 2u);
  EXPECT_EQ(Ptr<Dir>(b->parent()), a);
}

TEST(DirTest, ReplacingADirectoryFreesItsParentLink) {
  auto root = Orb::dirFactory("");
  auto old = root->dirIs("d");
  root->entityIs(leaf("d"));
  // Being replaced detaches a directory just as entityDel does; the local Ptr keeps it alive for
  // the move below.
  EXPECT_EQ(old->parent(), nullptr);
  root->dirIs("x")->entityIs(old);  // now free to go elsewhere
  EXPECT_EQ(old->path(), "/x/d");
}

}  // namespace
