// Text forms ("streps") of the framework's values, the readers that turn them back into
// values, and the generic drivers that value types of other libraries plug their own
// readers into (deserializeAttr, strepToValue).
//
// The forms:
//   strings    single-quoted. Printable ASCII stands for itself except ' and \, which are
//              written \' and \\; newline, carriage return and tab are \n, \r and \t; every
//              other byte (controls, DEL, bytes >= 0x80) is \xhh with two lower-case hex
//              digits. So any byte string, NUL included, round-trips, and the text itself
//              is printable ASCII.
//   integers   decimal, a minus sign for negative numbers only, no leading zeros.
//   reals      the shortest decimal that reads back to the same double, both directly
//              and through the extended-precision reader (a few doubles need up to 21
//              significant digits for the latter); "inf", "-inf", "nan" and "-nan". A
//              NaN keeps its sign, not its payload.
//   booleans   True, False.
//   entities   Entity('<type short name>', '<entity name>', <serial>) or None; see
//              valueToStrepOfRawPtr.
//
// Readers take the text through two iterators: `it` is advanced past what was consumed,
// `end` bounds the text. Each reader skips whitespace (space, \t, \n, \v, \f, \r) before
// and after its value, and accepts exactly the forms above, nothing more: no '+', no hex
// numbers, no double-quoted strings, no raw control or non-ASCII bytes inside quotes
// (only leading zeros and "-0" in integers are tolerated). A malformed input raises
// RangeException whose message says what was expected and at which column (the
// zero-based byte offset in the text); the iterator is then left where the reader stopped.
#pragma once

#include <concepts>
#include <cstddef>
#include <typeinfo>

#include "Orb/Entity.h"
#include "Orb/Exception.h"
#include "Orb/Ptr.h"
#include "Orb/String.h"

namespace Orb {

using StrepIterator = String8::IteratorConst;

// printf into a new String8.
String8 format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

// --- Writers ---------------------------------------------------------------------------

String8 valueToStrep(String8 const& v);
String8 valueToStrep(char const* v);  // a text, not a bool
String8 valueToStrep(bool v);
String8 valueToStrep(long long v);
String8 valueToStrep(unsigned long long v);
String8 valueToStrep(double v);
inline String8 valueToStrep(int v) { return valueToStrep(static_cast<long long>(v)); }
inline String8 valueToStrep(long v) { return valueToStrep(static_cast<long long>(v)); }
inline String8 valueToStrep(unsigned v) { return valueToStrep(static_cast<unsigned long long>(v)); }
inline String8 valueToStrep(unsigned long v) {
  return valueToStrep(static_cast<unsigned long long>(v));
}

// --- Fixed tokens ----------------------------------------------------------------------

// Consumes the literal pattern; a blank in the pattern stands for any run of whitespace,
// possibly empty. A mismatch raises RangeException
//   expected "<pattern without blanks>" at column <n>
// with the column where the literal part should have started.
void needString(StrepIterator& it, StrepIterator const& end, char const* pattern);

// --- Readers ---------------------------------------------------------------------------
// The pointer argument only selects the overload.

String8 sequenceToValue(StrepIterator& it, StrepIterator const& end, String8*);
bool sequenceToValue(StrepIterator& it, StrepIterator const& end, bool*);
long long sequenceToValue(StrepIterator& it, StrepIterator const& end, long long*);
unsigned long long sequenceToValue(StrepIterator& it, StrepIterator const& end,
                                   unsigned long long*);
double sequenceToValue(StrepIterator& it, StrepIterator const& end, double*);
// Reads the real forms into the extended type; a double written by valueToStrep comes
// back exactly when the result is converted to double.
long double sequenceToValue(StrepIterator& it, StrepIterator const& end, long double*);

// Raises e again as a RangeException with the same ids and the message
//   attribute <attr>: <e's message>
[[noreturn]] void rethrowFromDeserializeAttr(RangeException const& e, String8 const& attr);

// Reads one value of T as the attribute named attr: a reader's RangeException comes out
// through rethrowFromDeserializeAttr. T's reader is sequenceToValue(it, end, T*), found
// among the overloads above or, for a type of another namespace, beside that type.
template <class T>
T deserializeAttr(StrepIterator& it, StrepIterator const& end, T* sel, String8 const& attr) {
  try {
    return sequenceToValue(it, end, sel);
  } catch (RangeException const& e) {
    rethrowFromDeserializeAttr(e, attr);
  }
}

// The error of a whole-string read that stopped before the end: RangeException with an
// empty id set and the message "junk at column %lld deserializing %s" (the position of
// `it` and the whole text).
[[noreturn]] void throwStrepJunk(StrepIterator const& it, String8 const& text);

// Reads the whole of text as one value of T (through sequenceToValue(it, end, T*)); text
// left over after the value raises throwStrepJunk.
template <class T>
T strepToValue(String8 const& text, T* sel) {
  StrepIterator it(text, 0);
  StrepIterator const end(text, text.size());
  T v = sequenceToValue(it, end, sel);
  if (!(it == end)) throwStrepJunk(it, text);
  return v;
}

// --- Entity references -----------------------------------------------------------------
//
// An entity is named in text by its type's short name, its name and a serial number
// that this process gives it the first time a reference to it is written:
//   Entity('Config', 'cli', 3)
// A null reference is None. Serials are never reused, so the text of an entity that has
// since been destroyed names nothing, never another entity. The form is local to the
// process that wrote it.

// The reference text of the object at p, whose static type is `type`: typeid(Entity) or
// typeid(PtrInterface) (the latter must point at an entity). A null p gives None.
String8 valueToStrepOfRawPtr(void const* p, std::type_info const& type);

// Reads a reference; None gives null. A reference to no live entity (destroyed, being
// destroyed, or with a type or name other than the entity's) raises RangeException
//   no live entity <reference> at column <n>
Ptr<Entity> sequenceToValueOfPtr(StrepIterator& it, StrepIterator const& end);

// Reports that the reference text between begin and end names an entity that is not a
// `to`: RangeException "cannot convert <text> to <type> at column <n>".
[[noreturn]] void cannotConvert(StrepIterator const& begin, StrepIterator const& end,
                                std::type_info const& to);

// The reader of references to entities of type T: the entity read, converted by run-time
// type test; an entity of another type raises cannotConvert.
template <class T>
requires std::derived_from<T, Entity> Ptr<T> sequenceToValue(StrepIterator& it,
                                                             StrepIterator const& end, T*) {
  StrepIterator const start = it;
  Ptr<Entity> e = sequenceToValueOfPtr(it, end);
  if (!e) return nullptr;
  if (T* t = dynamic_cast<T*>(e.ptr())) return Ptr<T>(t);
  cannotConvert(start, it, typeid(T));
}

template <class T>
requires std::derived_from<T, Entity> Ptr<T> strepToValue(String8 const& text, Ptr<T>*) {
  StrepIterator it(text, 0);
  StrepIterator const end(text, text.size());
  Ptr<T> v = sequenceToValue(it, end, static_cast<T*>(nullptr));
  if (!(it == end)) throwStrepJunk(it, text);
  return v;
}

}  // namespace Orb
