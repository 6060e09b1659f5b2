// The access operators of Orb::Ptr<T>, handed to the framework when a library registers
// its types. Taking their addresses makes them out-of-line functions of that library,
// and the framework keeps them by type object, so that a tool holding only a type object
// can dereference a counted pointer of that type.
//
//   Orb::forcePointerAccessH(&Orb::Ptr<Cli::Config>::operator*,
//                            &Orb::Ptr<Cli::Config>::operator->);
//
// T must have a static _fwkType(). The pairs stay valid while the library that gave them
// stays loaded.
#pragma once

#include "Orb/Ptr.h"

namespace Orb {

template <class T>
struct PtrAccess {
  T& (Ptr<T>::*deref)() const;
  T* (Ptr<T>::*memberAccess)() const;
};

namespace detail {
void pointerAccessIs(OrbType const* type, void const* access);
void const* pointerAccess(OrbType const* type);
}  // namespace detail

// Keeps the pair for T's type object; a later call for the same type replaces it.
template <class T>
void forcePointerAccessH(T& (Ptr<T>::*deref)() const, T* (Ptr<T>::*memberAccess)() const) {
  static PtrAccess<T> access;
  access = PtrAccess<T>{deref, memberAccess};
  detail::pointerAccessIs(T::_fwkType(), &access);
}

// The pair given for T, or null.
template <class T>
PtrAccess<T> const* pointerAccess() {
  return static_cast<PtrAccess<T> const*>(detail::pointerAccess(T::_fwkType()));
}

// Whether a pair was given for type.
inline bool hasPointerAccess(OrbType const* type) { return detail::pointerAccess(type) != nullptr; }

}  // namespace Orb
