// The settings of a Cli::Config shared by two processes: this process serves them on a
// Unix socket, a second one (this program run with --reader) mounts a copy and prints
// every change its observer hears.
#pragma once

// Runs the writer; self is the path of this program, started again as the reader.
void streamDemo(char const* self);
// The reader's main: connects to path, prints what it hears, and writes one byte to
// ackFd after each printed line.
int streamReaderMain(char const* path, int ackFd);
