// The page model of the HTML view: what a page yields when parsed (its title, links and
// buttons, the names of its script functions, the texts of elements with an id, and its
// visible text as lines). The page is outside input: every loop is bounded by the input
// and every kept piece by the limits.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

struct HtmlLink {
  std::string href;  // 8-bit text as in the page, entities decoded; a button's name
  std::string text;  // visible text (a button's value)
  bool button = false;
};

struct HtmlElement {
  std::string tag;
  std::string id;
  std::string text;
};

struct HtmlPage {
  std::string title;
  std::vector<HtmlLink> links;
  std::vector<std::string> functions;  // names of `function Name(` in <script>
  std::vector<HtmlElement> elements;   // elements with an id, in page order
  std::vector<std::string> lines;      // visible text; an element with an id is a marker
  bool truncated = false;              // something was cut at a limit
};

// Parses a page (UTF-8 or 8-bit text); never fails, a broken page yields what it holds.
void HtmlParsePage(const uint8_t* data, size_t size, HtmlPage* out);
// A visible line with each element marker replaced by that element's current text.
std::string HtmlLineText(const HtmlPage& page, const std::string& line);
// &amp; &lt; &gt; &quot; &apos; &nbsp; &#N; &#xN; decoded (others kept as written).
std::string HtmlDecodeEntities(const std::string& s);
