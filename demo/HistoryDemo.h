// The configuration-history part of the demo: every change of a Cli::Config is recorded
// as an event in a Cli::ConfigHistory, whose table is then shown oldest first.
#pragma once

void historyDemo();
