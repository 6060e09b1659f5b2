// `show running-config`: the configuration below a root of the entity tree, as a command
// prints it. A Cli::CliSaveWalk that handles the configuration types walks the tree
// (order: Orb/EntityWalk.h) and each entity it takes is shown reflectively: its type, name
// and path, then every attribute that differs from a new entity's of the same type, by
// name, in its text form, in the order of the type's attribute ids. A collection shows
// each member under its key, sorted by key (text bytewise, numbers by value), the same in
// text and JSON; an empty one is not shown. Constants and functions are not shown.
// A member whose value has ordered maps of its own (the alias's originalCmd, which the
// alias's text form always writes as None) lists their entries below its text form, in key
// order, so the listing carries every command an alias stands for.
//
// Text:
//   Cli::Config cli (/sys/cli)
//     prompt 'router> '
//     alias['sv'] Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})
//       originalCmd[1] 'show version'
// JSON (one document):
//   {"runningConfig":[{"type":"Cli::Config","name":"cli","path":"/sys/cli",
//     "attributes":{"prompt":"'router> '",
//       "alias":{"sv":{"text":"Value(...)","originalCmd":{"1":"'show version'"}}}}}]}
// (collection members are named by the key's text, a string key by the string itself; a
// member with maps of its own is an object: "text", its text form, and one member per
// non-empty map).
#pragma once

#include <cstddef>
#include <span>

#include "Orb/Entity.h"
#include "Orb/Ptr.h"
#include "print/CliPrint"

namespace Cli {

// The full names of the types the listing shows: "Cli::Config", "Cli::AaaCliConfig".
std::span<char const* const> runningConfigTypes();

// Prints the running configuration below root (root included) through printer, in the
// printer's mode, as one document, and returns the number of entities shown. A null root
// shows an empty listing. Throws cliprint::sigintException when control-c interrupts it.
std::size_t showRunningConfig(cliprint::Printer& printer, Orb::Ptr<Orb::Entity> const& root);

}  // namespace Cli
