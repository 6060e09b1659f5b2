// clirunning: `show running-config` of a sample device. It lays out a device's entities in
// directories (/sys/cli, /sys/aaa, /sys/history, /sys/status, /lab/cli), applies the
// settings given on the command line through the entities' reflective interfaces, and
// lists the configuration below the root (or below --root PATH) as text or JSON:
//
//   clirunning                                   text
//   clirunning --format json /sys/cli.prompt="'r1> '"
//
// A setting is PATH.ATTRIBUTE=TEXT, the value in its text form (a string quoted). Errors
// are one line on standard error with exit status 1; bad usage exits 2; --help prints the
// usage on standard output and exits 0.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Orb/Dir.h"
#include "Orb/Exception.h"
#include "Orb/GenericIf.h"
#include "Orb/Type.h"
#include "cli/entities/AaaCliConfig.h"
#include "cli/entities/Config.h"
#include "cli/entities/ConfigHistory.h"
#include "cli/entities/Status.h"
#include "cli/values/Alias.h"
#include "savewalk/RunningConfig.h"

namespace {

constexpr char const* kUsage =
    "usage: clirunning [--format text|json] [--root PATH] [PATH.ATTRIBUTE=TEXT ...]\n"
    "Shows the running configuration of a sample device (/sys/cli, /sys/aaa, /lab/cli, ...)\n"
    "after applying the settings given, each value in its text form.\n";

Orb::Ptr<Orb::Dir> sampleDevice() {
  auto root = Orb::dirFactory("");
  auto sys = root->dirIs("sys");
  auto config = Cli::configFactory("cli");
  Cli::Config::Alias sv("sv");
  sv.originalCmdIs(1, "show version");
  config->aliasIs("sv", sv);
  sys->entityIs(config);
  sys->entityIs(Cli::aaaCliConfigFactory("aaa"));
  sys->entityIs(Cli::configHistoryFactory("history"));
  sys->entityIs(Cli::statusFactory("status"));
  root->dirIs("lab")->entityIs(Cli::configFactory("cli"));
  return root;
}

// PATH.ATTRIBUTE=TEXT through the entity's reflective interface; the value's type comes
// from the interface's current value of the attribute.
void applySetting(Orb::Dir const& root, std::string_view arg) {
  std::size_t const eq = arg.find('=');
  std::size_t const dot = arg.substr(0, eq).rfind('.');
  if (eq == std::string_view::npos || dot == std::string_view::npos)
    Orb::throwRangeException(
        Orb::String8(std::string("not PATH.ATTRIBUTE=TEXT: ") + std::string(arg)));
  Orb::String8 const path(arg.substr(0, dot));
  Orb::String8 const attr(arg.substr(dot + 1, eq - dot - 1));
  Orb::String8 const text(arg.substr(eq + 1));
  Orb::Ptr<Orb::Entity> e = root.entityAtPath(path);
  if (!e) Orb::throwRangeException(Orb::String8("no entity at " + std::string(path.view())));
  Orb::Ptr<Orb::GenericIf> g = Orb::OrbType::genericIf(Orb::Ptr<Orb::PtrInterface>(e), false);
  if (!g)
    Orb::throwRangeException(
        Orb::String8("no reflective interface at " + std::string(path.view())));
  using Op = Orb::GenericIf::AttributeOp;
  Orb::AttributeId const id = g->attributeId(attr);
  Orb::Ptr<Orb::GenericIf> current = g->attributeOp(Op(id, Op::kRead), nullptr, nullptr);
  Orb::OrbType const* t = current ? current->type() : nullptr;
  Orb::Ptr<Orb::GenericIf> value = t ? t->genericIf(text, false) : nullptr;
  if (!value)
    Orb::throwRangeException(Orb::String8("cannot read a value of " + std::string(attr.view())));
  g->attributeOp(Op(id, Op::kWrite), nullptr, value);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t format = 1;
  std::string rootPath = "/";
  std::vector<std::string_view> settings;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((a == "--format" || a == "--root") && i + 1 < argc) {
      std::string_view v = argv[++i];
      if (a == "--root") {
        rootPath = v;
      } else if (v == "text" || v == "json") {
        format = v == "json" ? 2 : 1;
      } else {
        std::fprintf(stderr, "clirunning: unknown format '%s'\n", argv[i]);
        return 2;
      }
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "clirunning: unknown option '%s' (try --help)\n", argv[i]);
      return 2;
    } else {
      settings.push_back(a);
    }
  }
  try {
    Orb::Ptr<Orb::Dir> device = sampleDevice();
    for (std::string_view s : settings) applySetting(*device, s);
    Orb::Ptr<Orb::Entity> root = device->entityAtPath(Orb::String8(rootPath));
    if (!root) Orb::throwRangeException(Orb::String8("no entity at " + rootPath));
    std::fflush(stdout);
    cliprint::Printer p(1, format, true);
    Cli::showRunningConfig(p, root);
  } catch (std::exception const& e) {
    std::fprintf(stderr, "clirunning: %s\n", e.what());
    return 1;
  }
  return 0;
}
