// Text form of Cli::HistoryEventTableEntry: the seven members in constructor order.
#include "cli/values/Strep.h"
#include "cli/values/ValueForm.h"

namespace Cli {

// The members hold their default initialisers before the body runs, so a key left out of the text
// keeps its default. An exception from any step leaves no entry behind, though the iterator may
// already have moved.
HistoryEventTableEntry::HistoryEventTableEntry(Orb::StrepIterator& it,
                                               Orb::StrepIterator const& end) {
  // The null pointer sel only picks the reader by its type; key is passed on so that a failure
  // inside the value names the attribute.
  auto read = [&](auto* sel, Orb::String8 const& key) {
    return Orb::deserializeAttr(it, end, sel, key);
  };
  detail::readValueForm(
      it, end, " 'Cli::HistoryEventTableEntry'", "HistoryEventTableEntry",
      [&](Orb::String8 const& key) {
        if (key == "historyEventIndex") {
          // Any 64-bit number is taken; its low 32 bits are kept.
          historyEventIndex_ =
              static_cast<std::uint32_t>(read(static_cast<long long*>(nullptr), key));
        } else if (key == "historyEventTime") {
          // The number is read as a long double and then rounded to double, so digits beyond a
          // double's precision are lost.
          historyEventTime_ = static_cast<double>(read(static_cast<long double*>(nullptr), key));
        } else if (key == "historyEventCommandSource") {
          // Reads a quoted name, not a number: 'snmp' gives the enumerator numbered 1.
          historyEventCommandSource_ = read(static_cast<HistoryEventCommandSource*>(nullptr), key);
        } else if (key == "historyEventConfigSource") {
          historyEventConfigSource_ = read(static_cast<HistoryEventConfigMedium*>(nullptr), key);
        } else if (key == "historyEventConfigDest") {
          historyEventConfigDest_ = read(static_cast<HistoryEventConfigMedium*>(nullptr), key);
        } else if (key == "historyEventConfigSourceURLScheme") {
          historyEventConfigSourceURLScheme_ = read(static_cast<Orb::String8*>(nullptr), key);
        } else if (key == "historyEventConfigDestURLScheme") {
          historyEventConfigDestURLScheme_ = read(static_cast<Orb::String8*>(nullptr), key);
        } else {
          // No value has been read at this point; readValueForm turns the false into an exception
          // that quotes the unknown key.
          return false;
        }
        // The value is consumed by now, and the loop in readValueForm goes on to expect a comma or
        // the closing brace.
        return true;
      });
}

// The keys written here must stay spelled as the constructor above compares them, or the text no
// longer reads back.
Orb::String8 valueToStrep(HistoryEventTableEntry const& v) {
  detail::ValueFormWriter w("Cli::HistoryEventTableEntry");
  w.member("historyEventIndex",
           Orb::valueToStrep(static_cast<unsigned long long>(v.historyEventIndex())));
  w.member("historyEventTime", Orb::valueToStrep(static_cast<double>(v.historyEventTime())));
  // The unqualified call finds the enumeration writers of Cli, which add the quotes that the
  // reader expects; the number and text members go to the framework's writers by their Orb::
  // prefix.
  w.member("historyEventCommandSource", valueToStrep(v.historyEventCommandSource()));
  w.member("historyEventConfigSource", valueToStrep(v.historyEventConfigSource()));
  w.member("historyEventConfigDest", valueToStrep(v.historyEventConfigDest()));
  w.member("historyEventConfigSourceURLScheme",
           Orb::valueToStrep(v.historyEventConfigSourceURLScheme()));
  w.member("historyEventConfigDestURLScheme",
           Orb::valueToStrep(v.historyEventConfigDestURLScheme()));
  return w.done();
}

std::ostream& operator<<(std::ostream& os, HistoryEventTableEntry const& v) {
  // The whole text is built before the stream is touched, then goes out in one write.
  Orb::String8 text = valueToStrep(v);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  return os;
}

}  // namespace Cli
