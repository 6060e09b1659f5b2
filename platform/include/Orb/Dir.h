// Orb::Dir: a named directory of entities, so that a process can lay its entities out as
// a device does ("sys" holding "cli", "aaa", ...). A directory is itself an entity; its
// entries are entities (directories among them) under their names, one per name.
//
// Guarantees:
//   - Entries are kept and iterated in ascending byte order of their names.
//   - A directory holds a count on each entry; an entry does not know the directory
//     that holds it, except a directory, which knows its parent (raw, non-owning).
//   - The tree stays a tree: a directory has at most one parent, and placing a directory
//     under itself or one of its descendants is refused. So counted pointers never form a
//     cycle and releasing the root releases the whole tree.
//   - Refused changes throw Orb::RangeException and change nothing.
// A directory has no observers: placing and removing entries notifies nobody.
// One thread at a time, like every entity.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "Orb/Entity.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb {

class Dir : public Entity {
 public:
  using Entries = std::map<String8, Ptr<Entity>>;

  explicit Dir(Name name);
  ~Dir() override;

  // The directory holding this one, or null for a root.
  Dir* parent() const { return parent_; }
  // "/" for a root, "/sys/cli" for a directory cli under sys under a root.
  String8 path() const;

  // The entry named name, or null.
  Ptr<Entity> entity(String8 const& name) const;
  // Places e under its own name, replacing an entry of that name (a replaced directory
  // loses its parent). Throws "null entity" for a null e, "directory already has a
  // parent" for a directory held elsewhere and "directory would contain itself" for this
  // directory or one of its ancestors.
  void entityIs(Ptr<Entity> const& e);
  // Removes the entry named name and returns it; null when there is none.
  Ptr<Entity> entityDel(String8 const& name);
  void entityDelAll();
  std::size_t entities() const { return entries_.size(); }
  Entries const& entries() const { return entries_; }
  // The entries in name order, as they stand now (a walk that changes the directory
  // meanwhile still sees this snapshot).
  std::vector<Ptr<Entity>> entitySnapshot() const;

  // The subdirectory named name, made and placed when there is none. Throws "not a
  // directory" when an entity other than a directory has that name.
  Ptr<Dir> dirIs(String8 const& name);
  // The entity at a path of names separated by '/' below this directory ("sys/cli");
  // null when a step is missing or is not a directory. Empty steps are skipped.
  Ptr<Entity> entityAtPath(String8 const& path) const;

  // Type "Dir", filed as "Orb::Dir", derived from Orb::Entity.
  static OrbType* _fwkType();
  OrbType const* fwkType() const override { return _fwkType(); }

 private:
  Dir* parent_ = nullptr;
  Entries entries_;
};

// A new directory named name, holding its only reference.
Ptr<Dir> dirFactory(Name name);

}  // namespace Orb
