/* The C program of cliprint_c_program.c written against the cliprint-prefixed names only,
 * with short names of its own that would clash with the header's: it compiles only while
 * CLIPRINT_NO_SHORT_NAMES hides them. Prints the same as cliprint_c_program.
 * Usage: cliprint_c_prefixed_program json|text. */
#include <signal.h>
#include <stdio.h>

#define CLIPRINT_NO_SHORT_NAMES
#include "print/cliprint.h"

static const char* start = "before\n";
static int flush(int n) { return n; }
static void end(const char* text) { fputs(text, stdout); }

int main(int argc, char** argv) {
  if (cliprintStringToOutputFormat("json") != CLIPRINT_FORMAT_JSON ||
      cliprintStringToOutputFormat("text") != CLIPRINT_FORMAT_TEXT ||
      cliprintStringToOutputFormat(NULL) != 0) {
    return 2;
  }
  cliprintDeinitPrinter(NULL);

  void* p = cliprintInitPrinter(1, cliprintStringToOutputFormat(argc > 1 ? argv[1] : NULL));
  if (!p) return 3;
  fputs(start, stdout);
  cliprintFlush();

  cliprintStart(p);
  raise(SIGINT);
  cliprintStartList(p, "routes");
  for (int i = 0; i < flush(2); ++i) {
    cliprintStartListEntry(p);
    cliprintAddFrills(p, "route %d via %s\n", 2, i, "eth\"0");
    cliprintStartSubmodel(p, "next\thop");
    cliprintEndSubmodel(p);
    cliprintEndListEntry(p);
  }
  cliprintEndList(p);
  cliprintStartDict(p, "peers");
  cliprintEndDict(p);
  cliprintEnd(p);
  cliprintDeinitPrinter(p);

  end("after\n");
  return 0;
}
