// The main job: a writer process owns one entity of every Cli type and serves them on a
// Unix socket; a reader process (this program run with --reader) mounts copies, prints
// what it hears after each step of the writer's script and its whole view at the end,
// as text or, with CLIPRINT_FORMAT=json, as one JSON document per line. Both sides then
// compare their state.
#pragma once

// Runs the writer; self is the path of this program, started again as the reader.
// Returns 0 when the reader ended with the writer's state, 1 otherwise.
int streamDemo(char const* self);
// The reader's main: connects to path, reads step tokens from ctlFd and answers each on
// ackFd once it has printed what it heard; at the end it writes its state to ackFd.
int streamReaderMain(char const* path, int ctlFd, int ackFd);
