// CLI state shared by two processes: this process serves a Cli::Config and a
// Cli::ConfigHistory on a Unix socket, a second one (this program run with --reader)
// mounts copies, prints every setting change its observer hears and lists the aliases,
// comments and history events that arrive.
#pragma once

// Runs the writer; self is the path of this program, started again as the reader.
void streamDemo(char const* self);
// The reader's main: connects to path, prints what it hears, and writes one byte to
// ackFd after each printed line.
int streamReaderMain(char const* path, int ackFd);
