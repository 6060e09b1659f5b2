// The argument list of a list constructor or a function attribute, checked the one way
// every caller needs: the list itself must be an Orb::GenericIf::List_, an argument is
// taken by its position and name (missing or null: the type error with that name; of
// another type: that value's own type error), and elements beyond the last argument are
// the unknown-argument error with the short type name.
#pragma once

#include <cstddef>

#include "Orb/GenericIf.h"
#include "cli/reflect/ValueIf.h"

namespace Cli {

class ListArgs {
 public:
  // A copy of the list's elements; a null or non-list args is the type error
  // "Orb::GenericIf::List_".
  explicit ListArgs(Orb::GenericIf const* args) {
    if (!args || args->type() != Orb::GenericIf::List_::_fwkType())
      Orb::GenericIf::throwTypeException("Orb::GenericIf::List_");
    elements_ = *static_cast<Orb::GenericIf::List_::Elements const*>(
        args->voidPtrIs(Orb::GenericIf::List_::_fwkType()));
  }

  std::size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }

  // Element i, or null when it is missing or null (for an optional argument).
  Orb::GenericIf const* at(std::size_t i) const {
    return i < elements_.size() ? elements_[i].ptr() : nullptr;
  }
  template <class T>
  T const& get(std::size_t i, char const* name) const {
    if (i >= elements_.size() || !elements_[i]) Orb::GenericIf::throwTypeException(name);
    return valueOf<T>(*elements_[i]);
  }
  // Requires at most n elements, else the unknown-argument error naming shortTypeName.
  void noneAfter(std::size_t n, char const* shortTypeName) const {
    if (elements_.size() > n) Orb::GenericIf::throwUnknownArgException(shortTypeName);
  }

 private:
  Orb::GenericIf::List_::Elements elements_;
};

}  // namespace Cli
