// Text form of Cli::Config::Alias. originalCmd is written None and read back empty: the
// commands of an alias are not part of its text.
#include "cli/values/Strep.h"
#include "cli/values/ValueForm.h"

namespace Cli {

Config::Alias::Alias(Orb::StrepIterator& it, Orb::StrepIterator const& end) {
  detail::readValueForm(it, end, " 'Cli::Config::Alias'", "Alias", [&](Orb::String8 const& key) {
    if (key == "cmdAlias") {
      cmdAlias_ = Orb::deserializeAttr(it, end, static_cast<Orb::String8*>(nullptr), key);
    } else if (key == "originalCmd") {
      try {
        Orb::needString(it, end, " None");
      } catch (Orb::RangeException const& e) {
        Orb::rethrowFromDeserializeAttr(e, key);
      }
      originalCmdDelAll();
    } else {
      return false;
    }
    return true;
  });
}

Orb::String8 valueToStrep(Config::Alias const& v) {
  detail::ValueFormWriter w("Cli::Config::Alias");
  w.member("cmdAlias", Orb::valueToStrep(v.cmdAlias()));
  w.member("originalCmd", "None");
  return w.done();
}

std::ostream& operator<<(std::ostream& os, Config::Alias const& v) {
  Orb::String8 text = valueToStrep(v);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  return os;
}

}  // namespace Cli
