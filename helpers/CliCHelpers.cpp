// The bulk alias operations of Cli::CHelpers: make many aliases, list them, and time
// both (helpers/Timing.h). They exist to measure alias insertion with its notifications,
// and the walk over the alias map that copies each alias's ordered map.
#include <charconv>
#include <ios>
#include <iostream>
#include <string_view>

#include "Orb/Strep.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/values/Alias.h"
#include "helpers/Timing.h"

namespace Cli {

namespace {
// This unit's load-time work: the standard streams are ready for showAliases.
std::ios_base::Init streamsInit;

// Unformatted writes: the listing is plain decimal and unpadded whatever flags, width or
// locale other code has left on std::cout.
void put(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}
void put(std::ostream& out, unsigned long long n) {
  char digits[20];
  put(out, std::string_view(digits, std::to_chars(digits, digits + sizeof digits, n).ptr - digits));
}
}  // namespace

void CHelpers::createAliases(Orb::Ptr<Config> const& config, unsigned int count) {
  timeit_start();
  if (config) {
    // %u: the same text as %d for every count that fits in memory, and no negative
    // numbers past it.
    for (unsigned int i = 1; i < count; ++i) {
      Orb::String8 key = Orb::format("alias%u", i);
      Config::Alias value(key);
      value.originalCmdIs(1, Orb::format("cmd1-%u", i));
      value.originalCmdIs(2, Orb::format("cmd2-%u", i));
      value.originalCmdIs(3, Orb::format("cmd3-%u", i));
      config->aliasIs(key, std::move(value));
    }
  }
  timeit_print();
}

void CHelpers::showAliases(Orb::Ptr<Config> const& config) {
  timeit_start();
  if (config) {
    std::ostream& out = std::cout;
    put(out, "count ");
    put(out, config->aliasMap().members());
    put(out, "\n");
    for (Config::AliasIteratorConst it = config->aliasIteratorConst(); it; ++it) {
      put(out, "key ");
      put(out, it->fwkKey().view());
      put(out, "\n");
      Config::Alias::OriginalCmdMap const copy(it->fwkValue().originalCmdMap());
      for (Config::Alias::OriginalCmdIteratorConst e = copy.iteratorConst(); e; ++e) {
        put(out, "  key ");
        put(out, e->fwkKey());
        put(out, "  val ");
        put(out, e->fwkValue().view());
        put(out, "\n");
      }
    }
  }
  timeit_print();
}

}  // namespace Cli
