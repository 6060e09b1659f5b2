// Test support: what a caller may hold of a stored alias while the alias is updated (a
// copy, a counted entry node, an iterator on the stored entries, or nothing), and what each
// must still see afterwards. Shared by the update tests of the writer's map and of a copy.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cli/values/Alias.h"

struct AliasHold {
  using Alias = Cli::Config::Alias;
  using Node = Alias::OrbOriginalCmd;
  enum class Held { Nothing, Copy, Node, Iterator };
  static constexpr Held kAll[] = {Held::Nothing, Held::Copy, Held::Node, Held::Iterator};

  Held held;
  Node const* nodeBefore;  // the stored entry node of key 1 before the update
  Alias copy;
  Orb::Ptr<Node const> node;
  Alias::OriginalCmdIteratorConst it;

  // Takes hold of the stored value as `held` says; `copyOf` is how a caller gets a copy.
  template <class CopyOf>
  AliasHold(Held h, Alias const& stored, CopyOf copyOf)
      : held(h), nodeBefore(stored.originalCmdMap()[1]) {
    if (held == Held::Copy) copy = copyOf();
    if (held == Held::Node) node = stored.originalCmdMap()[1];
    if (held == Held::Iterator) it = stored.originalCmdIteratorConst();
  }

  // After the update: held alone by the map, the entry node is kept; anything a caller holds
  // keeps the old texts (`old`, whose key-1 entry is `oldEntry1`) and the map has a new node.
  void expectKept(Alias const& stored, Alias const& old, std::string const& oldEntry1) const {
    switch (held) {
      case Held::Nothing:
        EXPECT_EQ(stored.originalCmdMap()[1], nodeBefore);
        break;
      case Held::Copy:
        EXPECT_EQ(copy, old);
        break;
      case Held::Node:
        EXPECT_EQ(node->fwkValue(), oldEntry1);
        EXPECT_NE(stored.originalCmdMap()[1], node.ptr());
        break;
      case Held::Iterator:
        EXPECT_EQ(it->fwkValue(), oldEntry1);
        EXPECT_NE(stored.originalCmdMap()[1], it.ptr());
        break;
    }
  }
};
