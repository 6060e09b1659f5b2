#include "cli/reflect/ValueIf.h"

#include "cli/values/Strep.h"

namespace Cli {

namespace {

// A reflective value of a Cli value type: a copy and its text form.
template <class T>
class ValueWrapper : public Orb::GenericIfValue<T> {
 public:
  ValueWrapper(Orb::OrbType const* type, T value, bool isConst)
      : Orb::GenericIfValue<T>(type, std::move(value), isConst) {}
  Orb::String8 strRep() const override { return valueToStrep(this->val()); }
  Orb::Ptr<Orb::GenericIf> clone() override {
    return Orb::make<ValueWrapper>(this->type(), this->val(), this->isConst());
  }
  Orb::Ptr<Orb::GenericIf const> clone() const override {
    return Orb::make<ValueWrapper>(this->type(), this->val(), this->isConst());
  }
};

// The type object the wrappers answer to; created on first use, never destroyed.
template <class T>
class ValueType : public Orb::OrbType {
 public:
  explicit ValueType(char const* shortName) : Orb::OrbType(shortName, nullptr, nullptr, 0) {
    isNondestructingIs(true);
    isValueIs(true);
    hasGenericIfSupportIs(true);
    sizeIs(sizeof(T));
  }
  Orb::Ptr<Orb::GenericIf> genericIf(void const* p, bool isConst) const override {
    return Orb::make<ValueWrapper<T>>(this, p ? *static_cast<T const*>(p) : T(), isConst);
  }
};

}  // namespace

Orb::OrbType const* ReflectType<Config::Alias>::type() {
  static Orb::OrbType const* const t = new ValueType<Config::Alias>("Alias");
  return t;
}

Orb::OrbType const* ReflectType<HistoryEventTableEntry>::type() {
  static Orb::OrbType const* const t =
      new ValueType<HistoryEventTableEntry>("HistoryEventTableEntry");
  return t;
}

Orb::OrbType const* ReflectType<HistoryEventTableIndex>::type() {
  static Orb::OrbType const* const t =
      new ValueType<HistoryEventTableIndex>("HistoryEventTableIndex");
  return t;
}

}  // namespace Cli
