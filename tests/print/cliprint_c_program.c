/* A plain C program using the printer's C interface by its short names, run by CliPrintCTest.
 * Usage: cliprint_c_program json|text. Exits non-zero when a check of its own fails.
 * cliprint_c_prefixed_program.c prints the same through the prefixed names. */
#include <signal.h>
#include <stdio.h>

#include "print/cliprint.h"

int main(int argc, char** argv) {
  if (stringToOutputFormat("json") != CLIPRINT_FORMAT_JSON ||
      stringToOutputFormat("text") != CLIPRINT_FORMAT_TEXT || CLIPRINT_FORMAT_TEXT != 1 ||
      CLIPRINT_FORMAT_JSON != 2 || stringToOutputFormat("JSON") != 0 ||
      stringToOutputFormat("") != 0 || stringToOutputFormat(NULL) != 0) {
    return 2;
  }
  deinitPrinter(NULL);

  void* p = initPrinter(1, stringToOutputFormat(argc > 1 ? argv[1] : NULL));
  if (!p) return 3;
  printf("before\n");
  flush();

  start(p);
  /* The printer's handler catches control-c: the program lives and the output goes on. */
  raise(SIGINT);
  startList(p, "routes");
  for (int i = 0; i < 2; ++i) {
    startListEntry(p);
    addFrills(p, "route %d via %s\n", 2, i, "eth\"0");
    startSubmodel(p, "next\thop");
    endSubmodel(p);
    endListEntry(p);
  }
  endList(p);
  startDict(p, "peers");
  endDict(p);
  end(p);
  deinitPrinter(p);

  printf("after\n");
  return 0;
}
