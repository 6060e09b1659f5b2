// The `show running-config` part of the demo: a device's entities laid out in directories
// (/sys/cli, /sys/aaa, ...), walked with a Cli::CliSaveWalk and listed as text and JSON.
#pragma once

void runningConfigDemo();
