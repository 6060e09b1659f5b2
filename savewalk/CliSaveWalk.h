// Cli::CliSaveWalk: the walker that saves (or shows) configuration. It walks a tree of
// entities like its base, Orb::EntityWalk (Orb/EntityWalk.h: order, match queue), and
// takes exactly the entities whose type's full name ("Cli::Config") is in its set
// handledType, whatever flag the name carries there.
//
//   auto w = Cli::cliSaveWalkFactory();
//   w->handledTypeIs("Cli::Config", true);
//   w->rootIs(sys);
//   w->handleRoot();    // the matches are the Cli::Config entities below sys
//
// handledType is an Orb::HashMap: iteration follows its order and survives removals.
// The walker has no observers: no operation on the set notifies anybody.
#pragma once

#include <cstdint>

#include "Orb/EntityWalk.h"
#include "Orb/HashMap.h"
#include "Orb/String.h"

namespace Cli {

class CliSaveWalk : public Orb::EntityWalk {
 public:
  class _Type;       // savewalk/CliSaveWalkType.cpp
  class GenericIf_;  // savewalk/CliSaveWalkGenericIf.h
  class OrbHandledType;

  static constexpr Orb::AttributeId kHandledTypeAttrId = 258;

  using HandledTypeMap = Orb::HashMap<OrbHandledType, Orb::String8, bool>;
  using HandledTypeIteratorConst = HandledTypeMap::IteratorConst;
  using HandledTypeIterator = HandledTypeMap::Iterator;

  CliSaveWalk();
  // Clears the set, then the walker's own destruction.
  ~CliSaveWalk() override;

  // The flag of name, false when absent.
  bool handledType(Orb::String8 const& name) const;
  HandledTypeMap const& handledTypeMap() const { return handledType_; }
  HandledTypeIteratorConst handledTypeIteratorConst() const { return handledType_.iteratorConst(); }
  HandledTypeIterator handledTypeIterator() { return handledType_.iterator(); }

  // Inserts a member for name, which the caller knows to be absent, and returns it.
  Orb::Ptr<OrbHandledType> newHandledType(Orb::String8 name, bool flag);
  // Overwrites the flag of a present name in place (counters unchanged), else inserts.
  void handledTypeIs(Orb::String8 name, bool flag);
  // Removes name and returns its flag; false when absent.
  bool handledTypeDel(Orb::String8 const& name);
  // Removes the member at it and returns its flag (false at the end); it keeps its
  // bookmark, so advancing it reaches the member after the removed one.
  bool handledTypeDel(HandledTypeIterator& it);
  // Removes every member in map order, first to last.
  void handledTypeDelAll();
  // The walker has no observers: does nothing.
  void handledTypeNotify(Orb::String8 const&) {}

  // Takes e when the full name of its type is in handledType (the flag is not consulted).
  bool doFilter(Orb::Ptr<Orb::Entity> const& e, unsigned int* take) override;

  static Orb::OrbType* _fwkType();
  Orb::OrbType const* fwkType() const override { return _fwkType(); }
  Orb::String8 attributeString(Orb::AttributeId id) const override;

 private:
  HandledTypeMap handledType_;
};

// A member of handledType: the full type name, its flag and the map's link.
class CliSaveWalk::OrbHandledType final : public Orb::VFPtrInterface {
 public:
  OrbHandledType(Orb::String8 const& key, bool flag) : key_(key), flag_(flag) {}

  std::uint32_t fwkHmHash_ = 0;

  Orb::String8 const& fwkKey() const { return key_; }
  bool fwkValue() const { return flag_; }
  void fwkValueIs(bool flag) { flag_ = flag; }
  OrbHandledType* fwkHmNext() const { return fwkHmNext_.get<OrbHandledType>(); }

 protected:
  void handleZeroRef() const override { delete this; }

 private:
  Orb::String8 key_;
  bool flag_;

 public:
  Orb::HashMapLink fwkHmNext_;
};

// A new walker with an empty handledType, holding its only reference.
Orb::Ptr<CliSaveWalk> cliSaveWalkFactory();

// Describes Cli::CliSaveWalk to the framework's introspection reactor, once per process
// and only while it is active (a later call may still describe it). The unit's static
// initialiser, which runs after the main unit's, calls it.
void orbInitCliSaveWalk();

// The descriptors of "doFilter" and "handledType" kept at load; null when introspection
// was not active then (doFilter is never described, so it is always null).
Orb::OrbAttr* cliSaveWalkDoFilterAttr();
Orb::OrbAttr* cliSaveWalkHandledTypeAttr();

}  // namespace Cli
