// Feeds arbitrary bytes to the HTML view's page parser: it must stay within its limits and
// never read past the input; what it finds must be found again in a page rebuilt from it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "htmlview/html_limits.h"
#include "htmlview/html_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HtmlPage p;
  HtmlParsePage(data, size, &p);
  if (p.links.size() > kHtmlMaxLinks || p.functions.size() > kHtmlMaxFunctions ||
      p.elements.size() > kHtmlMaxElements || p.lines.size() > kHtmlMaxTextLines)
    abort();
  for (const HtmlLink& l : p.links)
    if (l.text.size() > kHtmlMaxValueBytes) abort();
  for (const std::string& f : p.functions)
    if (f.empty() || f.size() > kHtmlMaxNameBytes) abort();
  // The declared functions, written back as a script, parse to the same names.
  std::string script = "<script>";
  for (const std::string& f : p.functions) script += "function " + f + "(a) {}\n";
  script += "</script>";
  HtmlPage again;
  HtmlParsePage((const uint8_t*)script.data(), script.size(), &again);
  if (again.functions != p.functions) abort();
  return 0;
}
