// The structured text form shared by the Cli values with members,
//   Value('<full type name>', ** {'<member>': <member's text>, ...})
// its writer and the skeleton of its reader. Used by the values' text forms only.
#pragma once

#include <string>

#include "Orb/Exception.h"
#include "Orb/Strep.h"
#include "Orb/String.h"

namespace Cli::detail {

// Builds the text piece by piece: one blank after each comma and colon, none elsewhere.
class ValueFormWriter {
 public:
  explicit ValueFormWriter(char const* typeName) {
    out_ = "Value('";
    out_ += typeName;
    out_ += "', ** {";
  }
  // The member's key and its text, already in text form.
  void member(char const* key, Orb::String8 const& text) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += '\'';
    out_ += key;
    out_ += "': ";
    out_ += text.view();
  }
  Orb::String8 done() {
    out_ += "})";
    return Orb::String8(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// Reads the form at it up to and including the whitespace after the closing parenthesis.
// typePattern is the quoted type name after a blank (" 'Cli::Config::Alias'"), shortName
// the name in messages ("Alias"). For each key, readMember(key) reads the value after the
// colon and returns false when the key names no member. Keys may come in any order, be
// left out or repeat: that is readMember's affair.
template <class ReadMember>
void readValueForm(Orb::StrepIterator& it, Orb::StrepIterator const& end, char const* typePattern,
                   char const* shortName, ReadMember&& readMember) {
  Orb::needString(it, end, " Value");
  Orb::needString(it, end, " (");
  Orb::needString(it, end, typePattern);
  Orb::needString(it, end, " ,");
  Orb::needString(it, end, " **");
  Orb::needString(it, end, " {");
  for (bool first = true;; first = false) {
    Orb::needString(it, end, " ");
    if (it == end)
      Orb::throwRangeException(std::string("premature end of value type ") + shortName);
    if (*it == '}') break;
    if (!first) Orb::needString(it, end, ", ");
    Orb::String8 key = Orb::sequenceToValue(it, end, static_cast<Orb::String8*>(nullptr));
    Orb::needString(it, end, " : ");
    if (!readMember(key)) {
      // The key may hold any byte; keep it whole.
      std::string msg = shortName;
      msg += " has no such attribute: ";
      msg += key.view();
      Orb::throwRangeException(msg);
    }
  }
  Orb::needString(it, end, "} ");
  Orb::needString(it, end, ") ");
}

}  // namespace Cli::detail
