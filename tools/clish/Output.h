// The output of one show command: a cliprint::Printer on standard output, in text or JSON,
// and in text on a terminal a pager that stops after each screenful at "--More--".
//
// The printer is built with its control-c handling on: control-c, while rows stream out or
// while "--More--" waits, sets the printer's flag, and the next row throws
// cliprint::sigintException, which unwinds the command back to the prompt. At "--More--",
// space shows the next page, return one more line, q ends the listing (PagerStop).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "print/CliPrint"

namespace clish {

// Thrown when the user ends a listing at "--More--"; not an error.
struct PagerStop {};

// Where output goes and how it is paged.
struct Screen {
  int length = 0;  // lines per page; 0: no paging
  int width = 0;   // columns, for lines that wrap; 0: unlimited
  int inputFd = 0;
  bool terminal = false;  // the sizes not set come from a terminal
};

// An unsigned 32-bit attribute (cliprint ships only the signed and string classes).
class UintAttrInfo : public cliprint::Attr32Info {
 public:
  explicit UintAttrInfo(const char* name, bool isKey = false)
      : Attr32Info(name, isKey, cliprint::kUint32) {}
  void setValue(std::uint32_t v) {
    value.u32 = v;
    hasValue = true;
  }
};

// A boolean attribute: true or false in JSON; text shows it through frills.
class BoolAttrInfo : public cliprint::Attr32Info {
 public:
  explicit BoolAttrInfo(const char* name) : Attr32Info(name, false, cliprint::kBool) {}
  void setValue(bool v) {
    value.u32 = v ? 1 : 0;
    hasValue = true;
  }
};

class Output {
 public:
  // paging: page the text (ignored for JSON, which is one line).
  Output(bool json, Screen const& screen, bool paging);
  Output(Output const&) = delete;
  Output& operator=(Output const&) = delete;

  bool json() const { return json_; }
  cliprint::Printer& printer() { return printer_; }

  // One piece of content: fmt in text mode, a JSON member per attribute otherwise.
  // At most five attributes.
  void row(const char* fmt, std::initializer_list<cliprint::Attr32Info*> attrs);
  // Text-only decoration (headings), paged like rows.
  void frills(std::string const& text);
  // A listing that writes to a printer itself. Unpaged (and in JSON) it writes to this
  // output's printer as it goes; paged, it writes into memory first and its lines are then
  // shown page by page, control-c checked before each.
  void paged(std::function<void(cliprint::Printer&)> const& write);

 private:
  // Pages before text of this many bytes goes out.
  void beforeText(std::string const& text);
  int linesOf(std::string const& text) const;
  void more(int lines);

  bool json_;
  Screen screen_;
  bool paging_;
  int used_ = 0;  // lines shown on the current page
  cliprint::Printer printer_;
};

}  // namespace clish
