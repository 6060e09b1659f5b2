// The printer's demonstration: a fixed table of countries written as text or JSON.
#pragma once

// Prints two countries with their population and capital through a cliprint::Printer() (mode
// from CLIPRINT_FORMAT, stream from CLIPRINT_FD or standard output) and destroys the printer,
// which closes that stream.
void printStuff();
