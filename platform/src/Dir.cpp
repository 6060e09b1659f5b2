/*
 * Keeps a tree of named entities, with a map from name to entry in every directory and a back
 * pointer from a subdirectory to its parent. Adding an entry sets that pointer; replacing,
 * removing and destruction clear it. Lookups go down through the maps, while path() and the cycle
 * check climb the parent pointers, so both links have to change together.
 */
#include "Orb/Dir.h"

#include <string>

#include "Orb/Exception.h"
#include "Orb/Type.h"

namespace Orb {

Dir::Dir(Name name) : Entity(std::move(name)) {}

// Iterative, so that releasing a very deep tree does not recurse once per level: a
// subdirectory only this one holds gives up its entries here before it goes.
Dir::~Dir() {
  std::vector<Ptr<Entity>> work;
  auto take = [&work](Entries& entries) {
    for (auto& [name, e] : entries) {
      // A child that is held elsewhere outlives this directory and must not keep pointing at it.
      if (Dir* d = dynamic_cast<Dir*>(e.ptr())) d->parent_ = nullptr;
      work.push_back(std::move(e));
    }
    entries.clear();
  };
  take(entries_);
  while (!work.empty()) {
    Ptr<Entity> e = std::move(work.back());
    work.pop_back();
    // One reference means that e is the last holder, so the directory dies at the end of this
    // turn. Its own destructor then finds an empty map and does not nest further.
    if (Dir* d = dynamic_cast<Dir*>(e.ptr()); d && e->references() == 1) take(d->entries_);
  }
}

Ptr<Dir> dirFactory(Name name) { return Ptr<Dir>::adopt(new Dir(std::move(name))); }

String8 Dir::path() const {
  std::vector<Dir const*> chain;
  // The topmost directory is left out: b inside a inside the top gives "/a/b", and the top itself
  // gives "/" whatever its name.
  for (Dir const* d = this; d->parent_; d = d->parent_) chain.push_back(d);
  if (chain.empty()) return "/";
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out += '/';
    out += (*it)->name().view();
  }
  return String8(out);
}

Ptr<Entity> Dir::entity(String8 const& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? Ptr<Entity>() : it->second;
}

void Dir::entityIs(Ptr<Entity> const& e) {
  if (!e) throwRangeException("null entity");
  String8 const name = e->name();
  auto it = entries_.find(name);
  // Without this return, adding a directory again under its own parent would fail the parent check
  // below.
  if (it != entries_.end() && it->second == e) return;
  Dir* d = dynamic_cast<Dir*>(e.ptr());
  if (d) {
    if (d->parent_) throwRangeException("directory already has a parent");
    // Only a directory with entries can be an ancestor of another: a new one costs no walk.
    bool const mayBeAncestor = d == this || !d->entries_.empty();
    for (Dir const* a = this; mayBeAncestor && a; a = a->parent_)
      if (a == d) throwRangeException("directory would contain itself");
  }
  // Holds the old entry until its parent pointer is cleared at the end.
  Ptr<Entity> replaced;
  if (it != entries_.end()) {
    replaced = it->second;
    it->second = e;
  } else {
    entries_.emplace(name, e);
  }
  // Set only once the map has the entry, so a failed insertion leaves the directory without a
  // parent.
  if (d) d->parent_ = this;
  if (Dir* r = dynamic_cast<Dir*>(replaced.ptr())) r->parent_ = nullptr;
}

Ptr<Entity> Dir::entityDel(String8 const& name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return nullptr;
  Ptr<Entity> e = std::move(it->second);
  entries_.erase(it);
  if (Dir* d = dynamic_cast<Dir*>(e.ptr())) d->parent_ = nullptr;
  return e;
}

// The name passed is the key inside the map node, so entityDel must not read it after its erase.
void Dir::entityDelAll() {
  while (!entries_.empty()) entityDel(entries_.begin()->first);
}

std::vector<Ptr<Entity>> Dir::entitySnapshot() const {
  std::vector<Ptr<Entity>> out;
  out.reserve(entries_.size());
  for (auto const& [name, e] : entries_) out.push_back(e);
  return out;
}

Ptr<Dir> Dir::dirIs(String8 const& name) {
  if (Ptr<Entity> e = entity(name)) {
    Ptr<Dir> d = ptr_dynamic_cast<Dir>(e);
    if (!d) throwRangeException("not a directory");
    return d;
  }
  Ptr<Dir> d = dirFactory(name);
  entityIs(d);
  return d;
}

Ptr<Entity> Dir::entityAtPath(String8 const& path) const {
  Ptr<Entity> cur(const_cast<Dir*>(this));
  std::string_view rest = path.view();
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view step = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty steps are skipped, so "/a//b/" finds the same entity as "a/b", and "" or "/" gives
    // this directory.
    if (step.empty()) continue;
    Dir* d = dynamic_cast<Dir*>(cur.ptr());
    if (!d) return nullptr;
    cur = d->entity(String8(std::string(step)));
    if (!cur) return nullptr;
  }
  return cur;
}

namespace {
OrbType* makeDirType() {
  auto* t = new OrbType("Dir", nullptr, Entity::_fwkType(), 0);
  t->isNondestructingIs(true);
  t->sizeIs(sizeof(Dir));
  t->isEntityIs(true);
  Entity::_fwkType()->derivedTypeQEnq(t);
  OrbType::typeNodeIs(t, "Orb::Dir");
  return t;
}
}  // namespace

OrbType* Dir::_fwkType() {
  static OrbType* const type = makeDirType();
  return type;
}

}  // namespace Orb
