// Type objects of the Cli types: one instance each, created by X::_fwkType() on first
// use (after giving the registration, orbInitCli, its chance to run), marked
// non-destructing and never freed. Entity types create their entities by name and from
// an attribute-log input carrying their constructor arguments; value types and
// enumerations create none.
//
// Also the library's load-time registration (cli/types/Catalogue.cpp): orbInitCli, and
// the attribute descriptors the main unit keeps at load for the stream adapters.
#pragma once

#include <type_traits>

#include "Orb/Entity.h"
#include "Orb/Exception.h"
#include "Orb/GenericIf.h"
#include "Orb/NboAttrLog.h"
#include "Orb/Type.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/ConfigHistoryTrapStatus.h"
#include "cli/entities/Status.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventEnums.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"

namespace Cli {

// The reflective creators of the type objects. Reflection sits above the types, so these
// are declared here and defined, for each Cli type, in cli/reflect/TypeCreators.cpp:
//   reflectObject<X>  the interface X::GenericIf_ over the object p when it is an X (else
//                     over no entity), with isConst and notification on;
//   reflectList<X>    X::GenericIf_::genericIfListConstructor(args);
//   reflectText<X>    the value (or entity reference) read from the whole text, wrapped;
//   reflectValue<X>   the wrapper over a copy of the value at p (the default when null).
template <class X>
Orb::Ptr<Orb::GenericIf> reflectObject(Orb::PtrInterface* p, bool isConst);
template <class X>
Orb::Ptr<Orb::GenericIf> reflectList(Orb::GenericIf const* args);
template <class X>
Orb::Ptr<Orb::GenericIf> reflectText(Orb::String8 const& text, bool isConst);
template <class X>
Orb::Ptr<Orb::GenericIf> reflectValue(void const* p, bool isConst);

// The creators an entity type X offers (all but genericIf(void const*): an entity is no
// value).
template <class X>
class EntityTypeBase : public Orb::OrbType {
 public:
  using Orb::OrbType::genericIf;
  Orb::Ptr<Orb::GenericIf> genericIf_(Orb::PtrInterface* p, bool isConst) const override {
    return reflectObject<X>(p, isConst);
  }
  // The flag is not used: a new entity's interface is never const.
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::GenericIf const* args, bool) const override {
    return reflectList<X>(args);
  }
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::String8 const& text, bool isConst) const override {
    return reflectText<X>(text, isConst);
  }

 protected:
  explicit EntityTypeBase(char const* shortName)
      : Orb::OrbType(shortName, nullptr, Orb::Entity::_fwkType(), 0) {}
};

// The type of an entity X built from its name alone: newEntity is X's factory, and the
// stream form reads the one constructor argument, the name, with nextString().
template <class X, Orb::Ptr<X> (*kFactory)(Orb::Name)>
class NamedEntityType : public EntityTypeBase<X> {
 public:
  explicit NamedEntityType(char const* shortName) : EntityTypeBase<X>(shortName) {}

  // dir is not used: placing the entity is the caller's.
  Orb::Ptr<Orb::Entity> newEntity(Orb::Name const& name, Orb::Dir*) const override {
    return kFactory(name);
  }
  // Consumes exactly the name. A null input throws "null ValidPtr"; a truncated one the
  // input's error. Either way no entity is made.
  Orb::Ptr<Orb::Entity> newEntity(Orb::Ptr<Orb::NboAttrLog::In> const& in,
                                  Orb::PtrInterface::NotifieeConst::Orb_BitSet, unsigned int,
                                  Orb::PtrInterface*) const override {
    if (!in) Orb::throwRangeException("null ValidPtr");
    return kFactory(Orb::Name(in->nextString()));
  }
};

// The type of a value or an enumeration T: no base, no entities; reflective wrappers over
// a copy of a value or read from a text, and (not for an enumeration) built from a list.
template <class T>
class ValueType : public Orb::OrbType {
 public:
  explicit ValueType(char const* shortName) : Orb::OrbType(shortName, nullptr, nullptr, 0) {}
  using Orb::OrbType::genericIf;
  Orb::Ptr<Orb::GenericIf> genericIf(void const* p, bool isConst) const override {
    return reflectValue<T>(p, isConst);
  }
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::GenericIf const* args, bool isConst) const override {
    if constexpr (std::is_enum_v<T>)
      return Orb::OrbType::genericIf(args, isConst);
    else
      return reflectList<T>(args);
  }
  Orb::Ptr<Orb::GenericIf> genericIf(Orb::String8 const& text, bool isConst) const override {
    return reflectText<T>(text, isConst);
  }
};

class Config::_Type : public NamedEntityType<Config, configFactory> {
 public:
  _Type() : NamedEntityType("Config") {}
};

class Status::_Type : public NamedEntityType<Status, statusFactory> {
 public:
  _Type() : NamedEntityType("Status") {}
};

class ConfigHistory::_Type : public NamedEntityType<ConfigHistory, configHistoryFactory> {
 public:
  _Type() : NamedEntityType("ConfigHistory") {}
};

class ConfigHistoryTrapStatus::_Type
    : public NamedEntityType<ConfigHistoryTrapStatus, configHistoryTrapStatusFactory> {
 public:
  _Type() : NamedEntityType("ConfigHistoryTrapStatus") {}
};

class AaaCliConfig::_Type : public NamedEntityType<AaaCliConfig, aaaCliConfigFactory> {
 public:
  _Type() : NamedEntityType("AaaCliConfig") {}
};

// CHelpers has no name and no constructor argument: it is made from a stream without
// reading anything, and not by name (the base's answer, null).
class CHelpers::_Type : public EntityTypeBase<CHelpers> {
 public:
  _Type() : EntityTypeBase("CHelpers") {}
  Orb::Ptr<Orb::Entity> newEntity(Orb::Ptr<Orb::NboAttrLog::In> const&,
                                  Orb::PtrInterface::NotifieeConst::Orb_BitSet, unsigned int,
                                  Orb::PtrInterface*) const override {
    return cHelpersFactory();
  }
  using Orb::OrbType::newEntity;
};

class Config::Alias::_Type : public ValueType<Config::Alias> {
 public:
  _Type() : ValueType("Alias") {}
};

class HistoryEventTableEntry::_Type : public ValueType<HistoryEventTableEntry> {
 public:
  _Type() : ValueType("HistoryEventTableEntry") {}
};

class HistoryEventTableIndex::_Type : public ValueType<HistoryEventTableIndex> {
 public:
  _Type() : ValueType("HistoryEventTableIndex") {}
};

class HistoryEventCommandSource__Type : public ValueType<HistoryEventCommandSource> {
 public:
  HistoryEventCommandSource__Type() : ValueType("HistoryEventCommandSource") {}
};

class HistoryEventConfigMedium__Type : public ValueType<HistoryEventConfigMedium> {
 public:
  HistoryEventConfigMedium__Type() : ValueType("HistoryEventConfigMedium") {}
};

// Describes every Cli type to the framework's introspection reactor, once per process,
// and only while the reactor is active; otherwise returns at once (and a later call may
// still describe them). Every _fwkType() calls it before creating its type object, and
// the main unit's static initialiser calls it once more at the end.
void orbInitCli();

// The descriptor of attribute id of entity type `type`, looked up by name when the
// library was loaded: ids 6 (isNondestructing), 154 (orbHasAttrLogInterface), 155
// (orbNboAttrLogSaForMsgChannel) and the type's own. Null when the type object had no
// such attribute then (the registration had not run, or defines none: 260 of
// ConfigHistory), and for a type or id not kept. A stream adapter hands these to
// doThrowReadOnly.
Orb::OrbAttr* keptAttrDescriptor(Orb::OrbType const* type, Orb::AttributeId id);

// The own attributes of the Cli type `type` (its attribute table), whether or not
// introspection was active at load; empty for a type that is not the library's.
AttrTable attrTableOf(Orb::OrbType const* type);

}  // namespace Cli
