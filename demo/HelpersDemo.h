// The type-catalogue and bulk-alias part of the demo: entities made by their factories
// and by type name (catalogue lookup, then the type object's newEntity, by name and from
// an attribute-log input), then many aliases created and listed by Cli::CHelpers.
#pragma once

// The listing goes to standard output, the helpers' time lines to standard error.
void helpersDemo();
