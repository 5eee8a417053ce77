// The page parser: one pass over the bytes with a bounded look-ahead for comments, script
// and style bodies; tags with their attributes, link and button targets, elements with an
// id and their text, script function names and the visible text.
#include "htmlview/html_page.h"

#include <string.h>

#include "htmlview/html_limits.h"

namespace {

// Parses a page held in memory, without building a tree, into the lists of an HtmlPage. Run cuts
// the bytes into text and tags. Text folds blanks and hands each piece to the title, or else to
// the current line, the open link and the open elements; StartTag and CloseTag change which of
// these are open and end lines at block tags. In a line an element with an id is stored as its
// index between two \x01 bytes, and HtmlLineText puts its text there later. Content over a limit
// is dropped and parsing goes on.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}
bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
// ASCII only, so the bytes of UTF-8 sequences pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

std::string LowerStr(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

void AppendCapped(std::string* s, const std::string& add, size_t cap, bool* cut) {
  if (s->size() >= cap) {
    if (!add.empty()) *cut = true;
    return;
  }
  // Takes what fits and reports the rest as cut: 5 bytes onto 510 with a cap of 512 add 2.
  size_t room = cap - s->size();
  if (add.size() > room) *cut = true;
  s->append(add, 0, add.size() > room ? room : add.size());
}

// Finds needle (lower case) in [from, size) ignoring case; size when absent.
size_t FindNoCase(const char* d, size_t size, size_t from, const char* needle) {
  size_t n = strlen(needle);
  for (size_t i = from; i + n <= size; ++i) {
    size_t k = 0;
    while (k < n && Lower(d[i + k]) == needle[k]) ++k;
    if (k == n) return i;
  }
  return size;
}

void AppendUtf8(std::string* out, uint32_t cp) {
  // Zero, surrogates and values past U+10FFFF become U+FFFD, so a numeric entity cannot put them
  // in the text. For 0xE9 the two-byte branch gives C3 A9.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    *out += (char)cp;
  } else if (cp < 0x800) {
    *out += (char)(0xC0 | (cp >> 6));
    *out += (char)(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += (char)(0xE0 | (cp >> 12));
    *out += (char)(0x80 | ((cp >> 6) & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  } else {
    *out += (char)(0xF0 | (cp >> 18));
    *out += (char)(0x80 | ((cp >> 12) & 0x3F));
    *out += (char)(0x80 | ((cp >> 6) & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  }
}

struct Attr {
  std::string name, value;
};

// The state of one parse. HtmlParsePage fills it by position, so the order of the fields matters.
// Links and elements are referred to by index, since the page's vectors can move as they grow.
struct Parser {
  const char* d;
  size_t size;
  size_t i = 0;
  HtmlPage* page;
  std::string line;
  std::string title;
  bool inTitle = false;
  int openLink = -1;  // index of the link whose text is being read
  struct Open {
    std::string tag;
    size_t element;
  };
  std::vector<Open> open;  // elements with an id whose text is being read

  void Cut() { page->truncated = true; }

  void EndLine() {
    // Runs of blanks were folded already; a line of blanks only is dropped.
    size_t a = 0, b = line.size();
    while (a < b && line[a] == ' ') ++a;
    while (b > a && line[b - 1] == ' ') --b;
    if (b > a) {
      if (page->lines.size() < kHtmlMaxTextLines) page->lines.push_back(line.substr(a, b - a));
      else Cut();
    }
    line.clear();
  }

  void Text(const std::string& raw) {
    // Entities are decoded before folding, so a blank written as &#32; folds like any other. One
    // blank survives at each edge, because the next piece may follow a tag: "a " and a bold "b"
    // must not become "ab".
    std::string t = HtmlDecodeEntities(raw), folded;
    bool blank = false;
    for (char c : t) {
      if (IsSpace(c)) {
        blank = true;
        continue;
      }
      if (blank && !folded.empty()) folded += ' ';
      else if (blank && folded.empty()) folded += ' ';
      blank = false;
      folded += c;
    }
    if (blank) folded += ' ';
    if (folded.empty()) return;
    if (inTitle) {
      AppendCapped(&title, folded, kHtmlMaxValueBytes, &page->truncated);
      return;
    }
    // Inside an element with an id the line holds the element's marker instead (its text
    // can change).
    if (open.empty()) {
      // One blank between pieces of text, none at the start of a line.
      std::string piece = folded;
      if (piece[0] == ' ' && (line.empty() || line.back() == ' ')) piece.erase(0, 1);
      AppendCapped(&line, piece, kHtmlMaxLineBytes, &page->truncated);
    }
    if (openLink >= 0) AppendCapped(&page->links[(size_t)openLink].text, folded, kHtmlMaxValueBytes, &page->truncated);
    // Each open element gets the piece, so an outer one also collects the text of those nested in
    // it.
    for (const Open& o : open) AppendCapped(&page->elements[o.element].text, folded, kHtmlMaxValueBytes, &page->truncated);
  }

  // Reads attributes up to '>' (i at the first byte after the tag name); answers whether
  // the tag closed itself ("/>").
  bool Attributes(std::vector<Attr>* attrs) {
    // Only a slash with no attribute after it counts, as a further attribute resets this.
    bool selfClose = false;
    while (i < size && d[i] != '>') {
      if (IsSpace(d[i])) {
        ++i;
        continue;
      }
      if (d[i] == '/') {
        selfClose = true;
        ++i;
        continue;
      }
      selfClose = false;
      Attr a;
      while (i < size && !IsSpace(d[i]) && d[i] != '=' && d[i] != '>' && d[i] != '/') {
        if (a.name.size() < kHtmlMaxNameBytes) a.name += Lower(d[i]);
        ++i;
      }
      while (i < size && IsSpace(d[i])) ++i;
      if (i < size && d[i] == '=') {
        ++i;
        while (i < size && IsSpace(d[i])) ++i;
        std::string v;
        if (i < size && (d[i] == '"' || d[i] == '\'')) {
          char q = d[i++];
          // A quoted value may hold blanks and '>'. Bytes past the cap are still consumed, or the
          // rest of the value would be read as attributes.
          while (i < size && d[i] != q) {
            if (v.size() < kHtmlMaxValueBytes) v += d[i];
            else Cut();
            ++i;
          }
          if (i < size) ++i;
        } else {
          // A slash does not end an unquoted value, so href=a/b stays whole.
          while (i < size && !IsSpace(d[i]) && d[i] != '>') {
            if (v.size() < kHtmlMaxValueBytes) v += d[i];
            else Cut();
            ++i;
          }
        }
        a.value = HtmlDecodeEntities(v);
      }
      if (a.name.empty()) {
        ++i;  // a stray byte: step over it
        continue;
      }
      if (attrs->size() < 64) attrs->push_back(a);
    }
    if (i < size) ++i;  // '>'
    return selfClose;
  }

  // Null means the attribute is absent; one written without a value gives an empty string. The
  // first of duplicates wins, and the pointer holds only while attrs is unchanged.
  static const std::string* Find(const std::vector<Attr>& attrs, const char* name) {
    for (const Attr& a : attrs)
      if (a.name == name) return &a.value;
    return nullptr;
  }

  void Script(size_t from, size_t to) {
    // `function Name(`: the keyword on its own, then blanks, a name, blanks and "(".
    for (size_t p = FindNoCase(d, to, from, "function"); p < to; p = FindNoCase(d, to, p + 8, "function")) {
      // Rejects the tail of a longer identifier, such as myfunction; the blank required after the
      // keyword rejects functional.
      if (p > from && IsIdentChar(d[p - 1])) continue;
      if (memcmp(d + p, "function", 8)) continue;  // the keyword is lower case
      size_t q = p + 8;
      if (q >= to || !IsSpace(d[q])) continue;
      while (q < to && IsSpace(d[q])) ++q;
      size_t n0 = q;
      while (q < to && IsIdentChar(d[q])) ++q;
      // An anonymous function has no name here and is not listed.
      if (q == n0 || q - n0 > kHtmlMaxNameBytes) continue;
      std::string name(d + n0, q - n0);
      while (q < to && IsSpace(d[q])) ++q;
      if (q >= to || d[q] != '(') continue;
      bool seen = false;
      for (const std::string& f : page->functions) seen = seen || f == name;
      if (seen) continue;
      if (page->functions.size() < kHtmlMaxFunctions) page->functions.push_back(name);
      else Cut();
    }
  }

  static bool Block(const std::string& tag) {
    static const char* const kBlocks[] = {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6",
                                          "table", "ul", "ol", "hr", "body", "td"};
    for (const char* b : kBlocks)
      if (tag == b) return true;
    return false;
  }

  void CloseTag(const std::string& tag) {
    if (tag == "a") openLink = -1;
    if (tag == "title") inTitle = false;
    // Searches from the innermost and closes just that one, so a nested element ends before an
    // outer one of the same tag. An end tag with no open match closes nothing.
    for (size_t k = open.size(); k-- > 0;)
      if (open[k].tag == tag) {
        open.erase(open.begin() + (long)k);
        break;
      }
    if (Block(tag) && tag != "td") EndLine();
    // The cells of a row share a line, parted by a blank.
    if (tag == "td") line += ' ';
  }

  void StartTag(const std::string& tag, const std::vector<Attr>& attrs, bool selfClose) {
    if (Block(tag) && tag != "td") EndLine();
    if (tag == "title") inTitle = true;
    if (tag == "a") {
      // Links do not nest: a new one ends the text of the previous link even when it has no href.
      openLink = -1;
      if (const std::string* href = Find(attrs, "href")) {
        if (page->links.size() < kHtmlMaxLinks) {
          page->links.push_back(HtmlLink{*href, "", false});
          openLink = (int)page->links.size() - 1;
        } else {
          Cut();
        }
      }
    }
    if (tag == "input") {
      const std::string* type = Find(attrs, "type");
      const std::string* name = Find(attrs, "name");
      std::string t = type ? LowerStr(*type) : std::string();
      // A button is kept among the links with its name as the target; without a name it is passed
      // over.
      if (name && (t == "button" || t == "submit")) {
        const std::string* value = Find(attrs, "value");
        if (page->links.size() < kHtmlMaxLinks) page->links.push_back(HtmlLink{*name, value ? *value : "", true});
        else Cut();
        if (value) Text("[" + *value + "]");
      }
    }
    if (const std::string* id = Find(attrs, "id")) {
      if (page->elements.size() < kHtmlMaxElements) {
        page->elements.push_back(HtmlElement{tag, id->substr(0, kHtmlMaxNameBytes), ""});
        // These tags have no end tag, so opening them would collect the text that follows them.
        if (!selfClose && tag != "input" && tag != "img" && tag != "br") {
          // Only the outermost element puts a marker in the line, since its text already includes
          // the nested ones. The third element gives \x01, the digit 2 and \x01. A marker goes in
          // whole or not at all, because HtmlLineText needs both ends.
          if (open.empty()) {
            std::string marker = "\x01" + std::to_string(page->elements.size() - 1) + "\x01";
            if (line.size() + marker.size() <= kHtmlMaxLineBytes) line += marker;
            else Cut();
          }
          if (open.size() < 32) open.push_back(Open{tag, page->elements.size() - 1});
          else Cut();
        }
      } else {
        Cut();
      }
    }
  }

  void Run() {
    // The first byte not yet handed to Text. Each branch that moves i past markup sets it again,
    // or the markup would show as text.
    size_t textFrom = 0;
    while (i < size) {
      if (d[i] != '<') {
        ++i;
        continue;
      }
      if (i > textFrom) Text(std::string(d + textFrom, i - textFrom));
      if (i + 3 < size && !memcmp(d + i, "<!--", 4)) {
        // A comment may contain '>', so the full end mark is looked for; an unclosed comment takes
        // the rest of the page.
        size_t e = FindNoCase(d, size, i + 4, "-->");
        i = e >= size ? size : e + 3;
        textFrom = i;
        continue;
      }
      if (i + 1 < size && (d[i + 1] == '!' || d[i + 1] == '?')) {
        while (i < size && d[i] != '>') ++i;
        if (i < size) ++i;
        textFrom = i;
        continue;
      }
      bool closing = i + 1 < size && d[i + 1] == '/';
      size_t n0 = i + (closing ? 2 : 1);
      size_t n = n0;
      while (n < size && IsNameChar(d[n]) && n - n0 < kHtmlMaxNameBytes) ++n;
      if (n == n0) {
        // "<" not starting a tag is text.
        i = n0;
        Text("<");
        textFrom = i;
        continue;
      }
      std::string tag = LowerStr(std::string(d + n0, n - n0));
      i = n;
      std::vector<Attr> attrs;
      bool selfClose = Attributes(&attrs);
      if (closing) {
        CloseTag(tag);
      } else if (tag == "script" || tag == "style") {
        // The body is skipped as raw bytes, since a '<' in it is not markup. Without an end tag it
        // runs to the end of the page.
        size_t end = FindNoCase(d, size, i, tag == "script" ? "</script" : "</style");
        if (tag == "script") Script(i, end);
        i = end;
        if (i < size) {
          while (i < size && d[i] != '>') ++i;
          if (i < size) ++i;
        }
      } else {
        StartTag(tag, attrs, selfClose);
      }
      textFrom = i;
    }
    // Text after the last tag, and the line still being built, have no later tag to flush them.
    if (size > textFrom) Text(std::string(d + textFrom, size - textFrom));
    EndLine();
    page->title = title;
    // Element texts without the folding's edge blanks.
    for (HtmlElement& e : page->elements) {
      while (!e.text.empty() && e.text.back() == ' ') e.text.pop_back();
      while (!e.text.empty() && e.text[0] == ' ') e.text.erase(0, 1);
    }
    for (HtmlLink& l : page->links) {
      while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
      while (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
    }
    while (!page->title.empty() && page->title.back() == ' ') page->title.pop_back();
    while (!page->title.empty() && page->title[0] == ' ') page->title.erase(0, 1);
  }
};

}  // namespace

// Works in one pass, so &amp;lt; gives &lt; and is not decoded again. An unknown name or a
// malformed number stays as written.
std::string HtmlDecodeEntities(const std::string& s) {
  struct Named {
    const char* name;
    uint32_t cp;
  };
  static const Named kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t semi = s.find(';', i + 1);
    // A semicolon more than 12 bytes on is not taken as the entity's end, and the '&' is kept as
    // plain text.
    if (semi == std::string::npos || semi - i > 12) {
      out += s[i++];
      continue;
    }
    std::string name = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (name.size() > 1 && name[0] == '#') {
      uint32_t cp = 0;
      bool hex = name[1] == 'x' || name[1] == 'X';
      size_t k = hex ? 2 : 1;
      bool ok = k < name.size();
      for (; ok && k < name.size(); ++k) {
        char c = name[k];
        uint32_t v;
        if (c >= '0' && c <= '9') v = (uint32_t)(c - '0');
        else if (hex && c >= 'a' && c <= 'f') v = (uint32_t)(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') v = (uint32_t)(c - 'A' + 10);
        else {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + v;
        // Checked at each digit: even 0x110000 * 16 + 15 fits 32 bits, and AppendUtf8 turns the
        // result into U+FFFD. In range, &#x41; runs 4, then 4 * 16 + 1 = 65.
        if (cp > 0x10FFFF) cp = 0x110000;  // stays out of range without overflowing
      }
      if (ok) {
        AppendUtf8(&out, cp);
        done = true;
      }
    } else {
      for (const Named& n : kNamed)
        if (name == n.name) {
          AppendUtf8(&out, n.cp);
          done = true;
        }
    }
    if (done) {
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string HtmlLineText(const HtmlPage& page, const std::string& line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] != '\x01') {
      out += line[i++];
      continue;
    }
    size_t end = line.find('\x01', i + 1);
    if (end == std::string::npos) break;
    size_t index = 0;
    // One to seven digits, so index cannot overflow. A malformed or out-of-range marker adds
    // nothing to the text.
    bool ok = end > i + 1 && end - i <= 8;
    for (size_t k = i + 1; ok && k < end; ++k) {
      ok = line[k] >= '0' && line[k] <= '9';
      index = index * 10 + (size_t)(line[k] - '0');
    }
    // Reads the element's text at the time of the call, so a text changed after parsing shows in
    // the line.
    if (ok && index < page.elements.size()) out += page.elements[index].text;
    i = end + 1;
  }
  return out;
}

void HtmlParsePage(const uint8_t* data, size_t size, HtmlPage* out) {
  *out = HtmlPage{};
  // Null data counts as an empty page, whatever size says.
  if (!data) size = 0;
  if (size > kHtmlMaxPageBytes) {
    size = kHtmlMaxPageBytes;
    out->truncated = true;
  }
  Parser p{(const char*)data, size, 0, out, {}, {}, false, -1, {}};
  p.Run();
}
