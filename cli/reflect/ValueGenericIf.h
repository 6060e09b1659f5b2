// The reflective wrappers of the Cli values: Cli::Config::Alias::GenericIf_,
// Cli::HistoryEventTableEntry::GenericIf_, Cli::HistoryEventTableIndex::GenericIf_ and the
// two enumerations' HistoryEventCommandSource_GenericIf_ and
// HistoryEventConfigMedium_GenericIf_. Each holds its own copy of one value: reading a
// member gives it wrapped; changing the copy (the alias's originalCmd) never changes an
// entity, so a value read from an entity and changed here must be written back.
//
// Operations (attributeOp), driven by each wrapper's member table:
//   id 0, the whole value, the operand in the index argument ("orbOpArg" when missing):
//     256 equal, 257 not equal (alias, entry), 262 is the default (all three; the index:
//     is 0), 267 the sum (index); anything else goes to Orb::GenericIf.
//   a member (cmdAlias, the entry's seven, the index's value): read only, no operand.
//   originalCmd (3) of the alias: 0 read, 1 count, 2 change counter, 3 membership, 128
//     write, 129 delete, on the wrapper's copy, the key in the index argument.
// A modifying operation (128..255) through a const wrapper is refused first; the
// enumeration wrappers make no such check: their one attribute, value (1), answers every
// operation with a new wrapper over the same enumerator.
#pragma once

#include <span>

#include "Orb/GenericIf.h"
#include "cli/reflect/AttrIterator.h"
#include "cli/reflect/ValueIf.h"
#include "cli/values/Alias.h"
#include "cli/values/HistoryEventEnums.h"
#include "cli/values/HistoryEventTableEntry.h"
#include "cli/values/HistoryEventTableIndex.h"
#include "cli/values/Strep.h"

namespace Cli {

// One member of a value type T: read is null for a member with operations of its own
// (Self::memberMapOp).
template <class T>
struct MemberRow {
  Orb::AttributeId id;
  char const* name;
  Orb::Ptr<Orb::GenericIf> (*read)(T const& v, bool isConst);
};

// What the three structured wrappers share. Self gives members(), kCompares (256, 257)
// and kSums (267), and, when it has a member with read null, memberMapOp.
template <class T, class Self>
class ValueGenericIfOf : public IteratingGenericIf<Self, Orb::GenericIfValue<T>> {
  using Base = IteratingGenericIf<Self, Orb::GenericIfValue<T>>;

 public:
  using AttributeOp = Orb::GenericIf::AttributeOp;

  // A new wrapper over a copy of v, with notification on.
  static Orb::Ptr<Self> GenericIf_Is(T const& v, bool isConst) {
    Orb::Ptr<Self> g = Orb::make<Self>(v, isConst);
    g->hasNotificationActiveIs(true);
    return g;
  }

  Orb::String8 strRep() const override { return valueToStrep(this->val()); }
  Orb::Ptr<Orb::GenericIf> clone() override { return GenericIf_Is(this->val(), this->isConst()); }
  Orb::Ptr<Orb::GenericIf const> clone() const override {
    return GenericIf_Is(this->val(), this->isConst());
  }

  // The catalogue's names (present once the library registered with introspection
  // active), then the wrapper's own table, then the base (no such attribute).
  Orb::AttributeId attributeId(Orb::String8 name) const override {
    if (Orb::OrbAttr const* a = T::_fwkType()->attrDescriptor()->attr(name)) return a->id();
    for (MemberRow<T> const& m : Self::members())
      if (name == m.name) return m.id;
    return Base::attributeId(name);
  }
  Orb::String8 attributeString(Orb::AttributeId id) const override {
    if (MemberRow<T> const* m = member(id)) return m->name;
    return Base::attributeString(id);
  }

  Orb::Ptr<Orb::GenericIf> attributeOp(AttributeOp const& op,
                                       Orb::Ptr<Orb::GenericIf const> const& operand,
                                       Orb::Ptr<Orb::GenericIf> const& value) override {
    if (op.isModifying() && this->isConst())
      Orb::GenericIf::throwConstException("attempting to modify a const instance");
    if (op.attr == 0) {
      auto other = [&]() -> T const& {
        if (!operand) Orb::GenericIf::throwTypeException("orbOpArg");
        return valueOf<T>(*operand);
      };
      switch (op.op) {
        case AttributeOp::kEqual:
          if constexpr (Self::kCompares) return wrapValue(this->val() == other(), this->isConst());
          break;
        case AttributeOp::kNotEqual:
          if constexpr (Self::kCompares) return wrapValue(this->val() != other(), this->isConst());
          break;
        case AttributeOp::kIsDefault:
          return wrapValue(this->val() == T(), this->isConst());
        case AttributeOp::kSum:
          if constexpr (Self::kSums) return wrapValue(this->val() + other(), this->isConst());
          break;
        default:
          break;
      }
      return Base::attributeOp(op, operand, value);
    }
    MemberRow<T> const* m = member(op.attr);
    if (!m) return Base::attributeOp(op, operand, value);
    if (!m->read) {
      if constexpr (requires { &Self::memberMapOp; })
        return static_cast<Self&>(*this).memberMapOp(*m, op, operand, value);
    }
    if (operand) Orb::GenericIf::throwBadIndexAttrException(m->name);
    if (op.op != AttributeOp::kRead)
      Orb::GenericIf::throwOpNotSupportedException(m->name, op.op, false);
    return m->read(this->val(), this->isConst());
  }

 protected:
  ValueGenericIfOf(T value, bool isConst) : Base(T::_fwkType(), std::move(value), isConst) {
    this->isRegisteredNotifieeIs(true);
  }

 private:
  static MemberRow<T> const* member(Orb::AttributeId id) {
    for (MemberRow<T> const& m : Self::members())
      if (m.id == id) return &m;
    return nullptr;
  }
};

class Config::Alias::GenericIf_
    : public ValueGenericIfOf<Config::Alias, Config::Alias::GenericIf_> {
 public:
  static constexpr bool kCompares = true;
  static constexpr bool kSums = false;

  GenericIf_(Alias value, bool isConst) : ValueGenericIfOf(std::move(value), isConst) {}

  // An alias with cmdAlias (and an empty originalCmd); empty list: the default alias.
  static Orb::Ptr<Orb::GenericIf> genericIfListConstructor(
      Orb::Ptr<Orb::GenericIf const> const& args);

  static std::span<MemberRow<Alias> const> members();
  static std::span<IterAttr<GenericIf_> const> iterAttrs();
  Orb::Ptr<Orb::GenericIf> memberMapOp(MemberRow<Alias> const& m, AttributeOp const& op,
                                       Orb::Ptr<Orb::GenericIf const> const& key,
                                       Orb::Ptr<Orb::GenericIf> const& value);
};

class HistoryEventTableEntry::GenericIf_
    : public ValueGenericIfOf<HistoryEventTableEntry, HistoryEventTableEntry::GenericIf_> {
 public:
  static constexpr bool kCompares = true;
  static constexpr bool kSums = false;

  GenericIf_(HistoryEventTableEntry value, bool isConst)
      : ValueGenericIfOf(std::move(value), isConst) {}

  // An entry from all seven members in order; empty list: the default entry.
  static Orb::Ptr<Orb::GenericIf> genericIfListConstructor(
      Orb::Ptr<Orb::GenericIf const> const& args);
  static std::span<MemberRow<HistoryEventTableEntry> const> members();
};

class HistoryEventTableIndex::GenericIf_
    : public ValueGenericIfOf<HistoryEventTableIndex, HistoryEventTableIndex::GenericIf_> {
 public:
  static constexpr bool kCompares = false;
  static constexpr bool kSums = true;

  GenericIf_(HistoryEventTableIndex value, bool isConst) : ValueGenericIfOf(value, isConst) {}

  // An index from value (above 127: the index range error); empty list: index 0.
  static Orb::Ptr<Orb::GenericIf> genericIfListConstructor(
      Orb::Ptr<Orb::GenericIf const> const& args);
  static std::span<MemberRow<HistoryEventTableIndex> const> members();
};

// The wrapper of an enumeration E: value (1) is its one attribute.
template <class E, class Self>
class EnumGenericIfOf : public Orb::GenericIfValue<E> {
 public:
  static constexpr Orb::AttributeId kValueAttrId = 1;

  Orb::String8 strRep() const override { return valueToStrep(this->val()); }
  Orb::Ptr<Orb::GenericIf> clone() override { return Self::make(this->val(), this->isConst()); }
  Orb::Ptr<Orb::GenericIf const> clone() const override {
    return Self::make(this->val(), this->isConst());
  }
  Orb::AttributeId attributeId(Orb::String8 name) const override {
    if (name == "value") return kValueAttrId;
    return Orb::GenericIfValue<E>::attributeId(name);
  }
  Orb::String8 attributeString(Orb::AttributeId id) const override {
    return id == kValueAttrId ? Orb::String8("value") : Orb::String8();
  }
  Orb::Ptr<Orb::GenericIf> attributeOp(Orb::GenericIf::AttributeOp const& op,
                                       Orb::Ptr<Orb::GenericIf const> const&,
                                       Orb::Ptr<Orb::GenericIf> const&) override {
    if (op.attr != kValueAttrId)
      Orb::GenericIf::throwUnknownAttrException(this->type()->name().c_str());
    return Self::make(this->val(), false);
  }

 protected:
  EnumGenericIfOf(Orb::OrbType const* type, E v, bool isConst)
      : Orb::GenericIfValue<E>(type, v, isConst) {
    this->isRegisteredNotifieeIs(true);
  }
};

class HistoryEventCommandSource_GenericIf_
    : public EnumGenericIfOf<HistoryEventCommandSource, HistoryEventCommandSource_GenericIf_> {
 public:
  HistoryEventCommandSource_GenericIf_(HistoryEventCommandSource v, bool isConst)
      : EnumGenericIfOf(_fwkType_HistoryEventCommandSource(), v, isConst) {}
  static Orb::Ptr<Orb::GenericIf> make(HistoryEventCommandSource v, bool isConst);
};

class HistoryEventConfigMedium_GenericIf_
    : public EnumGenericIfOf<HistoryEventConfigMedium, HistoryEventConfigMedium_GenericIf_> {
 public:
  HistoryEventConfigMedium_GenericIf_(HistoryEventConfigMedium v, bool isConst)
      : EnumGenericIfOf(_fwkType_HistoryEventConfigMedium(), v, isConst) {}
  static Orb::Ptr<Orb::GenericIf> make(HistoryEventConfigMedium v, bool isConst);
};

// New enumeration wrappers with notification on.
Orb::Ptr<HistoryEventCommandSource_GenericIf_> HistoryEventCommandSource_GenericIf_Is(
    HistoryEventCommandSource v, bool isConst);
Orb::Ptr<HistoryEventConfigMedium_GenericIf_> HistoryEventConfigMedium_GenericIf_Is(
    HistoryEventConfigMedium v, bool isConst);

}  // namespace Cli
