/* The README's C example, built against an installed tree. */
#include <stdlib.h>

#include "print/cliprint.h"

int main(void) {
  /* Unset or unknown gives 0, which is no format: fall back to text. */
  uint32_t format = stringToOutputFormat(getenv("CLIPRINT_FORMAT"));
  void* p = initPrinter(1, format ? format : CLIPRINT_FORMAT_TEXT);
  start(p);
  startDict(p, "peers");
  addFrills(p, "peer %s is %s\n", 2, "192.0.2.1", "up");
  endDict(p);
  end(p);
  deinitPrinter(p);
  return 0;
}
