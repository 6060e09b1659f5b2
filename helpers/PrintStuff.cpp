/*
 * Emits each row of a fixed table as one dictionary entry, refilling the same three attribute
 * objects on every pass before the entry opens.
 */
#include "helpers/PrintStuff.h"

#include "print/CliPrint"

void printStuff() {
  cliprint::Printer printer;
  cliprint::StringAttrInfo key("key", true);
  cliprint::IntAttrInfo population("population");
  cliprint::StringAttrInfo capital("capital");

  struct Country {
    const char* key;
    int population;
    const char* capital;
  };
  static constexpr Country kCountries[] = {{"USA", 1000, "DC"}, {"CAN", 100, "Toronto"}};

  printer.start();
  printer.startDict("countries");
  for (const Country& c : kCountries) {
    key.setValue(c.key);
    population.setValue(c.population);
    capital.setValue(c.capital);
    printer.startDictEntry(key);
    // The 3 equals the number of getArg() values, which stand in the order of the format's
    // conversions.
    printer.addAttributes("%s: populace %d, capital %s\n", 3, key.getArg(), population.getArg(),
                          capital.getArg());
    printer.endDictEntry();
  }
  printer.endDict();
  printer.end();
}
