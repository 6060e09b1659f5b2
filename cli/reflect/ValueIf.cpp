/*
 * Makes reflective values of an alias, a history entry or a history index by copying the argument
 * into a ValueWrapper, which hands the type object and the constness to Orb::GenericIfValue and
 * takes its text from valueToStrep.
 */
#include "cli/reflect/ValueIf.h"

#include "cli/values/Strep.h"

namespace Cli {

namespace {

// A reflective value of a Cli value type: a copy and its text form.
template <class T>
class ValueWrapper : public Orb::GenericIfValue<T> {
 public:
  ValueWrapper(T value, bool isConst)
      : Orb::GenericIfValue<T>(T::_fwkType(), std::move(value), isConst) {}
  Orb::String8 strRep() const override { return valueToStrep(this->val()); }
  // The clone is built from the held value and gets its own copy; a const wrapper's clone stays
  // const even through this non-const overload.
  Orb::Ptr<Orb::GenericIf> clone() override {
    return Orb::make<ValueWrapper>(this->val(), this->isConst());
  }
  Orb::Ptr<Orb::GenericIf const> clone() const override {
    return Orb::make<ValueWrapper>(this->val(), this->isConst());
  }
};

}  // namespace

Orb::Ptr<Orb::GenericIf> wrapValue(Config::Alias const& v, bool isConst) {
  return Orb::make<ValueWrapper<Config::Alias>>(v, isConst);
}

Orb::Ptr<Orb::GenericIf> wrapValue(HistoryEventTableEntry const& v, bool isConst) {
  return Orb::make<ValueWrapper<HistoryEventTableEntry>>(v, isConst);
}

Orb::Ptr<Orb::GenericIf> wrapValue(HistoryEventTableIndex const& v, bool isConst) {
  return Orb::make<ValueWrapper<HistoryEventTableIndex>>(v, isConst);
}

}  // namespace Cli
