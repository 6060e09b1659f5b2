/*
 * Makes entities in three ways, by typed factory, by a type name looked up at run time and by
 * reading a name out of a message, and prints what each way returned. A null entity is an expected
 * result and is printed as such. The configuration made first is used again at the end to hold the
 * bulk aliases.
 */
#include "demo/HelpersDemo.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "Orb/Exception.h"
#include "Orb/NboAttrLog.h"
#include "Orb/Type.h"
#include "cli/entities/CHelpers.h"
#include "cli/entities/Config.h"
#include "cli/types/Types.h"

namespace {

void describe(char const* how, Orb::Ptr<Orb::Entity> const& e) {
  if (e)
    std::printf("  %-34s -> a %s named '%s'\n", how, e->fwkType()->fullTypeName().c_str(),
                e->name().c_str());
  else
    std::printf("  %-34s -> no entity (this type makes none this way)\n", how);
}

// A name as an attribute-log message carries it: 32-bit big-endian length, then bytes.
std::string encodedName(std::string const& s) {
  // "from-the-wire" has 13 bytes, so the result is 0, 0, 0, 13 and then the text, 17 bytes in all.
  std::uint32_t n = static_cast<std::uint32_t>(s.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         s;
}

}  // namespace

void helpersDemo() {
  std::printf("== entities from their factories\n");
  Orb::Ptr<Cli::Config> config = Cli::configFactory("cli");
  describe("configFactory(\"cli\")", config);
  describe("statusFactory(\"status\")", Cli::statusFactory("status"));
  describe("cHelpersFactory()", Cli::cHelpersFactory());

  std::printf("== entities by type name: catalogue lookup, then newEntity\n");
  for (char const* name : {"Cli::Status", "Cli::ConfigHistory", "Cli::AaaCliConfig",
                           "Cli::CHelpers", "Cli::Config::Alias"}) {
    Orb::OrbType const* t = Orb::OrbType::typeNode(name);
    std::string how = std::string(name) + " by name";
    // An unknown type name and a type that creates nothing both reach describe() as null and print
    // the same line.
    describe(how.c_str(), t ? t->newEntity(Orb::Name("by-name"), nullptr) : nullptr);
  }
  auto in = Orb::make<Orb::NboAttrLog::In>(encodedName("from-the-wire"));
  describe("Cli::Status from a message",
           Orb::OrbType::typeNode("Cli::Status")->newEntity(in, 0, 0, nullptr));
  // The position shows how far newEntity() advanced through the 17 bytes.
  std::printf("  (%zu of %zu message bytes read)\n", in->position(), in->size());
  // Eight bytes keep the length field and only 4 of the 13 bytes it announces, so reading the name
  // runs past the end.
  auto cut = Orb::make<Orb::NboAttrLog::In>(encodedName("from-the-wire").substr(0, 8));
  try {
    Orb::OrbType::typeNode("Cli::Status")->newEntity(cut, 0, 0, nullptr);
  } catch (Orb::RangeException const& e) {
    std::printf("  %-34s -> refused: %s\n", "Cli::Status from a cut message", e.what());
  }

  std::printf("== createAliases(config, 4), then showAliases(config) (time lines on stderr)\n");
  // Writes out the headings before the helpers print, so that they come ahead of the time lines on
  // the other stream.
  std::fflush(stdout);
  Cli::CHelpers::createAliases(config, 4);
  Cli::CHelpers::showAliases(config);
  std::cout.flush();
}
