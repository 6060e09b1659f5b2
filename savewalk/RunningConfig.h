// `show running-config`: the configuration below a root of the entity tree, as a command
// prints it. A Cli::CliSaveWalk that handles the configuration types walks the tree
// (order: Orb/EntityWalk.h) and each entity it takes is shown reflectively: its type, name
// and path, then every attribute that differs from a new entity's of the same type, by
// name, in its text form, in the order of the type's attribute ids; a collection shows
// each member under its key, in the collection's order. Constants and functions are not
// shown.
//
// Text:
//   Cli::Config cli (/sys/cli)
//     prompt 'router> '
//     alias['sv'] Value('Cli::Config::Alias', ** {'cmdAlias': 'sv', 'originalCmd': None})
// JSON (one document):
//   {"runningConfig":[{"type":"Cli::Config","name":"cli","path":"/sys/cli",
//     "attributes":{"prompt":"'router> '","alias":{"sv":"Value(...)"}}}]}
// (collection members are named by the key's text, a string key by the string itself).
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
