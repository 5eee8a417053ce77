// The resource compiler's reader: tokens (words, numbers, quoted texts with escapes, style
// expressions joined by '|'), statements per entry type, and the symbolic style names.
#include "resource/res_source.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "qnzplat/controls.h"
#include "qnzplat/dialog.h"
#include "qnzplat/window.h"
#include "resource/res_format.h"
#include "resource/res_limits.h"

namespace {

// Turns source text into ResWriter entries in a single pass, looking one token ahead.
// ResCompileSource builds a Compiler, whose Run loads the first token and then calls Statement
// until the text ends; Statement picks an entry reader by the leading word. The readers take
// tokens from Lexer through small typed helpers that check the current token, convert it and load
// the next. An entry goes to the writer once its own clauses have been read. Failures travel back
// as false with the message in err_, and the first one stops the run.
struct Symbol {
  const char* name;
  uint32_t value;
};

// Names a source may use in style expressions.
const Symbol kSymbols[] = {
    {"WS_POPUP", (uint32_t)WS_POPUP}, {"WS_CHILD", (uint32_t)WS_CHILD}, {"WS_VISIBLE", (uint32_t)WS_VISIBLE},
    {"WS_DISABLED", (uint32_t)WS_DISABLED}, {"WS_CLIPSIBLINGS", (uint32_t)WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", (uint32_t)WS_CLIPCHILDREN}, {"WS_CAPTION", (uint32_t)WS_CAPTION},
    {"WS_BORDER", (uint32_t)WS_BORDER}, {"WS_VSCROLL", (uint32_t)WS_VSCROLL}, {"WS_HSCROLL", (uint32_t)WS_HSCROLL},
    {"WS_SYSMENU", (uint32_t)WS_SYSMENU}, {"WS_GROUP", (uint32_t)WS_GROUP}, {"WS_TABSTOP", (uint32_t)WS_TABSTOP},
    {"DS_SETFONT", (uint32_t)DS_SETFONT}, {"DS_MODALFRAME", (uint32_t)DS_MODALFRAME},
    {"DS_CONTROL", (uint32_t)DS_CONTROL}, {"DS_CENTER", (uint32_t)DS_CENTER},
    {"BS_PUSHBUTTON", (uint32_t)BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", (uint32_t)BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", (uint32_t)BS_CHECKBOX}, {"BS_AUTOCHECKBOX", (uint32_t)BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", (uint32_t)BS_RADIOBUTTON}, {"BS_AUTORADIOBUTTON", (uint32_t)BS_AUTORADIOBUTTON},
    {"BS_GROUPBOX", (uint32_t)BS_GROUPBOX}, {"BS_NOTIFY", (uint32_t)BS_NOTIFY},
    {"BS_MULTILINE", (uint32_t)BS_MULTILINE}, {"SS_LEFT", (uint32_t)SS_LEFT}, {"SS_CENTER", (uint32_t)SS_CENTER},
    {"SS_RIGHT", (uint32_t)SS_RIGHT}, {"SS_ICON", (uint32_t)SS_ICON}, {"SS_NOPREFIX", (uint32_t)SS_NOPREFIX},
    {"SS_NOTIFY", (uint32_t)SS_NOTIFY}, {"ES_MULTILINE", (uint32_t)ES_MULTILINE},
    {"ES_READONLY", (uint32_t)ES_READONLY}, {"ES_AUTOVSCROLL", (uint32_t)ES_AUTOVSCROLL},
    {"CBS_DROPDOWN", (uint32_t)CBS_DROPDOWN}, {"CBS_DROPDOWNLIST", (uint32_t)CBS_DROPDOWNLIST},
    {"LBS_NOTIFY", (uint32_t)LBS_NOTIFY}, {"LVS_REPORT", (uint32_t)LVS_REPORT},
    {"LVS_SINGLESEL", (uint32_t)LVS_SINGLESEL}, {"LVS_SHOWSELALWAYS", (uint32_t)LVS_SHOWSELALWAYS},
    {"LVS_NOCOLUMNHEADER", (uint32_t)LVS_NOCOLUMNHEADER}, {"LVS_NOSORTHEADER", (uint32_t)LVS_NOSORTHEADER},
    {"TBSTATE_ENABLED", 0x04}, {"TBSTATE_INDETERMINATE", 0x10}, {"TBSTYLE_BUTTON", 0x00}, {"TBSTYLE_SEP", 0x01},
    {"TBSTYLE_DROPDOWN", 0x08},
};

// A word is never empty, because Lexer starts one only at a character that is neither blank nor a
// quote; code that looks at text[0] of a word relies on this. A text may be empty, so tell the end
// of input by kind, not by an empty text.
struct Token {
  enum Kind { kWord, kText, kEnd } kind;
  std::string text;  // words as written; texts decoded (UTF-8)
  int line;
};

class Lexer {
 public:
  explicit Lexer(const std::string& s) : s_(s) {}

  // Answers false only for a malformed text, with error set. The end of input is a kEnd token and
  // counts as success.
  bool Next(Token* t, std::string* error) {
    for (;;) {
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) {
        if (s_[i_] == '\n') ++line_;
        ++i_;
      }
      // A '#' opens a comment only where a token could start; inside a word it is an ordinary
      // character, so a#b is one word. The newline is left for the blank-skipping loop, which
      // keeps line_ right.
      if (i_ < s_.size() && s_[i_] == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
        continue;
      }
      break;
    }
    t->line = line_;
    t->text.clear();
    if (i_ >= s_.size()) {
      t->kind = Token::kEnd;
      return true;
    }
    if (s_[i_] != '"') {
      t->kind = Token::kWord;
      // A quote ends a word just as a blank does: caption"Open" gives the word caption, then the
      // text Open.
      while (i_ < s_.size() && s_[i_] != ' ' && s_[i_] != '\t' && s_[i_] != '\r' && s_[i_] != '\n' && s_[i_] != '"')
        t->text += s_[i_++];
      return true;
    }
    t->kind = Token::kText;
    ++i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      // Refusing a raw newline reports a forgotten closing quote on its own line instead of
      // swallowing the statements after it. It also means line_ needs no counting inside texts.
      if (c == '\n') {
        *error = "line " + std::to_string(line_) + ": a text runs past the end of its line";
        return false;
      }
      if (c != '\\') {
        t->text += c;
        continue;
      }
      // A backslash as the last character of the input ends up at the "unterminated text" error
      // below.
      if (i_ >= s_.size()) break;
      char e = s_[i_++];
      switch (e) {
        case 'n': t->text += '\n'; break;
        case 't': t->text += '\t'; break;
        case '\\': t->text += '\\'; break;
        case '"': t->text += '"'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) break;
          unsigned long cp = strtoul(s_.substr(i_, 4).c_str(), nullptr, 16);
          i_ += 4;
          AppendUtf8(&t->text, (uint32_t)cp);
          break;
        }
        default:
          *error = "line " + std::to_string(line_) + ": unknown escape \\" + std::string(1, e);
          return false;
      }
    }
    if (i_ >= s_.size()) {
      *error = "line " + std::to_string(line_) + ": unterminated text";
      return false;
    }
    ++i_;
    return true;
  }

  static void AppendUtf8(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
      *out += (char)cp;
    } else if (cp < 0x800) {
      *out += (char)(0xC0 | cp >> 6);
      *out += (char)(0x80 | (cp & 0x3F));
    } else {
      *out += (char)(0xE0 | cp >> 12);
      *out += (char)(0x80 | ((cp >> 6) & 0x3F));
      *out += (char)(0x80 | (cp & 0x3F));
    }
  }

 private:
  // A reference, not a copy: the source string must outlive the Lexer.
  const std::string& s_;
  size_t i_ = 0;
  int line_ = 1;
};

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = (uint8_t)s[i];
    uint32_t cp = 0xFFFD;
    // The lead byte's top bits give the sequence length. Zero marks a byte that cannot start a
    // character, such as 0x80 (a continuation byte) or 0xF8.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      ++i;
    } else {
      cp = n == 1 ? c : (uint32_t)(c & (0x7F >> n));
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        uint8_t d = (uint8_t)s[i + k];
        if ((d & 0xC0) != 0x80) ok = false;
        cp = cp << 6 | (d & 0x3F);
      }
      if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
      // After a bad continuation byte only the lead is skipped, so the character behind it
      // survives: C3 41 gives U+FFFD, then 'A'. A surrogate or a value above 0x10FFFF has
      // well-formed bytes, so it is skipped whole and gives one U+FFFD.
      i += ok ? n : 1;
    }
    if (cp >= 0x10000) {
      // Surrogate pair: U+1F600 becomes 0xF600, whose upper bits 0x3D give 0xD83D and whose low
      // ten bits 0x200 give 0xDE00.
      cp -= 0x10000;
      out += (char16_t)(0xD800 | cp >> 10);
      out += (char16_t)(0xDC00 | (cp & 0x3FF));
    } else {
      out += (char16_t)cp;
    }
  }
  return out;
}

// Between calls cur_ is the next unread token, and a helper that succeeds has already moved past
// what it read. From then on cur_.line belongs to the following token, which is why several
// readers save a line number before reading.
class Compiler {
 public:
  Compiler(const std::string& text, const std::string& baseDir, ResWriter* out)
      : lex_(text), base_(baseDir), out_(out) {}

  int Run(std::string* error) {
    if (!Advance()) return Fail(error);
    while (cur_.kind != Token::kEnd) {
      if (!Statement()) return Fail(error);
    }
    return 0;
  }

 private:
  int Fail(std::string* error) {
    *error = err_;
    return -1;
  }
  bool Advance() { return lex_.Next(&cur_, &err_); }
  bool Error(const std::string& what) { return ErrorAt(cur_.line, what); }
  bool ErrorAt(int line, const std::string& what) {
    // A message already present is kept. The result is false so that callers can report and leave
    // in one return statement.
    if (err_.empty()) err_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  bool IsWord(const char* w) const { return cur_.kind == Token::kWord && cur_.text == w; }

  bool Word(std::string* out) {
    if (cur_.kind != Token::kWord) return Error("a word was expected");
    *out = cur_.text;
    return Advance();
  }
  bool Text(std::u16string* out) {
    if (cur_.kind != Token::kText) return Error("a quoted text was expected");
    *out = Wide(cur_.text);
    // The limit counts UTF-16 units after conversion, so a character above U+FFFF uses two of
    // them.
    if (out->size() > kResMaxStringUnits) return Error("text too long");
    return Advance();
  }
  // Unlike Text, this keeps the UTF-8 bytes as they are and sets no length limit; HtmlEntry needs
  // that for page bodies and file paths.
  bool Raw(std::string* out) {
    if (cur_.kind != Token::kText) return Error("a quoted text was expected");
    *out = cur_.text;
    return Advance();
  }
  // A number or a style expression: terms joined by '|'.
  bool Number(int64_t* out, int64_t lo, int64_t hi) {
    if (cur_.kind != Token::kWord) return Error("a number was expected");
    std::string expr = cur_.text;
    int64_t v = 0;
    size_t at = 0;
    // With <= a trailing bar produces one more, empty term, which Term refuses: "WS_CHILD|" is an
    // error, not WS_CHILD.
    while (at <= expr.size()) {
      size_t bar = expr.find('|', at);
      std::string term = expr.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      int64_t t;
      if (!Term(term, &t)) return Error("not a number or style name: " + term);
      // A lone term keeps its sign, so a control id of -1 reaches the range check as -1.
      v = (bar == std::string::npos && at == 0) ? t : (int64_t)((uint64_t)v | (uint64_t)t);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    // Joined terms count as an unsigned 32-bit value: "1|-2" ORs to -1 in 64 bits and becomes
    // 4294967295 before the range check.
    if (expr.find('|') != std::string::npos) v = (int64_t)(uint32_t)v;
    if (v < lo || v > hi) return Error("number out of range: " + expr);
    *out = v;
    return Advance();
  }
  static bool Term(const std::string& t, int64_t* out) {
    if (t.empty()) return false;
    for (const Symbol& s : kSymbols)
      if (t == s.name) {
        *out = s.value;
        return true;
      }
    char* end = nullptr;
    errno = 0;
    // Base 0 takes decimal, 0x hex and leading-zero octal, so 010 is 8. The test below refuses
    // trailing characters such as 12px as well as overflow.
    long long v = strtoll(t.c_str(), &end, 0);
    if (errno || !end || *end) return false;
    *out = v;
    return true;
  }
  // The cast to T checks nothing itself, so lo and hi must lie within what T can hold.
  template <typename T>
  bool Num(T* out, int64_t lo, int64_t hi) {
    int64_t v;
    if (!Number(&v, lo, hi)) return false;
    *out = (T)v;
    return true;
  }
  bool Id(uint32_t* out) { return Num(out, 0, 0xFFFFFFFFll); }
  bool Coord(int16_t* out) { return Num(out, -32768, 32767); }
  // Takes both the signed and the unsigned spelling of a 32-bit value: -2147483648 and 0x80000000
  // store the same bits.
  bool Style(uint32_t* out) { return Num(out, -2147483648ll, 0xFFFFFFFFll); }
  // Runs once the id or name is known, when cur_ has already moved on, so the error uses the line
  // where the statement began. The same id under another type is no duplicate.
  bool Fresh(uint16_t type, uint32_t id, const std::u16string& name) {
    if (out_->Has(type, id, name)) return ErrorAt(entryLine_, "entry defined twice");
    return true;
  }

  bool Statement() {
    std::string kind;
    int line = cur_.line;
    entryLine_ = line;
    if (!Word(&kind)) return false;
    if (kind == "string") return StringEntry();
    if (kind == "dialog") return DialogEntry();
    if (kind == "menu") return MenuEntry();
    if (kind == "menubar") return MenuBarEntry();
    if (kind == "icon") return IconEntry();
    if (kind == "html") return HtmlEntry();
    if (kind == "version") return VersionEntry();
    err_ = "line " + std::to_string(line) + ": unknown statement " + kind;
    return false;
  }

  bool StringEntry() {
    uint32_t id;
    std::u16string text;
    // The order of the chain matters: Fresh needs the id that Id stores, and a failure at any step
    // leaves the writer untouched by this entry.
    if (!Id(&id) || !Fresh(kResString, id, u"") || !Text(&text)) return false;
    out_->AddString(id, text);
    return true;
  }

  // Position and size come first in fixed order, then clauses in any order up to "end". A repeated
  // style, exstyle, caption or font replaces the earlier one, while each control is appended.
  bool DialogEntry() {
    uint32_t id;
    ResDialogSpec d;
    if (!Id(&id) || !Fresh(kResDialog, id, u"") || !Coord(&d.x) || !Coord(&d.y) || !Coord(&d.cx) || !Coord(&d.cy))
      return false;
    for (;;) {
      if (IsWord("style")) {
        if (!Advance() || !Style(&d.style)) return false;
      } else if (IsWord("exstyle")) {
        if (!Advance() || !Style(&d.exStyle)) return false;
      } else if (IsWord("caption")) {
        if (!Advance() || !Text(&d.caption)) return false;
      } else if (IsWord("font")) {
        if (!Advance() || !Text(&d.fontFace) || !Num(&d.fontPoint, 1, 72)) return false;
        // The weight is optional. Only a word starting with a digit is taken as one; otherwise the
        // default stays and the word is read as the next clause.
        if (cur_.kind == Token::kWord && isdigit((unsigned char)cur_.text[0]) && !Num(&d.fontWeight, 1, 1000))
          return false;
      } else if (IsWord("control")) {
        if (d.items.size() >= kResMaxDialogControls) return Error("too many controls");
        ResDialogItemSpec it;
        std::string cls;
        if (!Advance()) return false;
        // A class may be a bare word or a quoted text; quotes are needed when the name contains
        // blanks.
        if (cur_.kind == Token::kText) {
          if (!Text(&it.className)) return false;
        } else {
          if (!Word(&cls)) return false;
          it.className = Wide(cls);
        }
        if (!Num(&it.id, -1, 0x7FFFFFFF) || !Text(&it.text) || !Coord(&it.x) || !Coord(&it.y) || !Coord(&it.cx) ||
            !Coord(&it.cy))
          return false;
        // Controls are visible children; "style" adds to that, "hidden" leaves WS_VISIBLE out.
        it.style = (uint32_t)(WS_CHILD | WS_VISIBLE);
        // Clauses apply in written order, so "hidden" followed by "style WS_VISIBLE" is visible
        // again. This loop also claims any style or exstyle that follows a control, so the
        // dialog's own must stand before its first control.
        for (;;) {
          if (IsWord("style")) {
            uint32_t extra;
            if (!Advance() || !Style(&extra)) return false;
            it.style |= extra;
          } else if (IsWord("hidden")) {
            it.style &= ~(uint32_t)WS_VISIBLE;
            if (!Advance()) return false;
          } else if (IsWord("exstyle")) {
            if (!Advance() || !Style(&it.exStyle)) return false;
          } else {
            break;
          }
        }
        d.items.push_back(it);
      } else if (IsWord("end")) {
        out_->AddDialog(id, d);
        return Advance();
      } else {
        return Error("dialog: control, style, exstyle, caption, font or end expected");
      }
    }
  }

  // Reads items up to the matching "end", calling itself for each popup. The total is shared by
  // all levels, so the item limit holds for the whole menu rather than for each popup.
  bool MenuItems(std::vector<ResMenuItemSpec>* items, uint32_t depth, uint32_t* total) {
    if (depth > kResMaxMenuDepth) return Error("popups nested too deep");
    for (;;) {
      // The pass that reads "end" is counted too: a flat menu of two items uses three.
      if (++*total > kResMaxMenuItems) return Error("too many menu items");
      ResMenuItemSpec it;
      if (IsWord("item")) {
        if (!Advance() || !Id(&it.id) || !Text(&it.text)) return false;
      } else if (IsWord("separator")) {
        it.flags = kResMenuSeparator;
        if (!Advance()) return false;
      } else if (IsWord("popup")) {
        it.flags = kResMenuPopup;
        if (!Advance() || !Text(&it.text)) return false;
      } else if (IsWord("end")) {
        return Advance();
      } else {
        return Error("menu: item, separator, popup or end expected");
      }
      // Flags come directly after the item, so those of a popup stand between its text and its
      // first child.
      for (;;) {
        if (IsWord("grayed")) it.flags |= kResMenuGrayed;
        else if (IsWord("checked")) it.flags |= kResMenuChecked;
        else break;
        if (!Advance()) return false;
      }
      if ((it.flags & kResMenuPopup) && !MenuItems(&it.children, depth + 1, total)) return false;
      items->push_back(it);
    }
  }

  bool MenuEntry() {
    uint32_t id, total = 0;
    std::vector<ResMenuItemSpec> items;
    if (!Id(&id) || !Fresh(kResMenu, id, u"") || !MenuItems(&items, 0, &total)) return false;
    out_->AddMenu(id, items);
    return true;
  }

  bool MenuBarEntry() {
    uint32_t id, menu = 0;
    if (!Id(&id) || !Fresh(kResMenuBar, id, u"")) return false;
    // The menu id is optional and accepted only before the first button; without it 0 is written.
    if (IsWord("menu") && (!Advance() || !Id(&menu))) return false;
    std::vector<ResMenuBarButtonSpec> buttons;
    for (;;) {
      ResMenuBarButtonSpec b;
      if (IsWord("end")) {
        out_->AddMenuBar(id, menu, buttons);
        return Advance();
      }
      // Checked after "end", so a bar holding exactly the maximum can still be closed.
      if (buttons.size() >= kResMaxMenuBarButtons) return Error("too many buttons");
      if (IsWord("separator")) {
        b.style = 0x01;
        if (!Advance()) return false;
      } else if (IsWord("button")) {
        if (!Advance() || !Id(&b.command) || !Text(&b.text)) return false;
      } else {
        return Error("menubar: button, separator or end expected");
      }
      // Here style replaces the value instead of adding to it as in a dialog control, so a
      // separator given a style loses the 0x01 set above unless the new value includes it.
      for (;;) {
        if (IsWord("popup")) {
          if (!Advance() || !Num(&b.popup, 0, 255)) return false;
        } else if (IsWord("state")) {
          if (!Advance() || !Num(&b.state, 0, 0xFFFF)) return false;
        } else if (IsWord("style")) {
          if (!Advance() || !Num(&b.style, 0, 0xFFFF)) return false;
        } else {
          break;
        }
      }
      buttons.push_back(b);
    }
  }

  // An icon has no "end": the first word other than glyph or fill closes it and starts the next
  // statement.
  bool IconEntry() {
    uint32_t id, fill = 0;
    uint16_t w, h;
    std::u16string glyph;
    if (!Id(&id) || !Fresh(kResIcon, id, u"") || !Num(&w, 0, kResMaxIconSide) || !Num(&h, 0, kResMaxIconSide))
      return false;
    for (;;) {
      if (IsWord("glyph")) {
        if (!Advance() || !Text(&glyph)) return false;
      } else if (IsWord("fill")) {
        if (!Advance() || !Id(&fill)) return false;
      } else {
        break;
      }
    }
    // Every pixel gets the same fill, 0 if none was given. The cast makes the product a size_t
    // before multiplying, and a zero side gives no pixels.
    out_->AddIcon(id, w, h, glyph, std::vector<uint32_t>((size_t)w * h, fill));
    return true;
  }

  bool HtmlEntry() {
    std::u16string name;
    std::string body;
    int line = cur_.line;
    if (!Text(&name)) return false;
    if (name.empty() || name.size() > kResMaxNameUnits || name.find(u'\0') != std::u16string::npos)
      return ErrorAt(line, "html: a name of 1 to 64 units, none of them zero");
    // Pages are keyed by name, so the id is passed as 0 and takes no part in the comparison.
    if (!Fresh(kResHtml, 0, name)) return false;
    if (IsWord("text")) {
      if (!Advance() || !Raw(&body)) return false;
    } else if (IsWord("file")) {
      std::string file;
      if (!Advance() || !Raw(&file)) return false;
      // Without a base folder no file can be named. Any ".." in the path is refused, even inside a
      // name such as a..b.html.
      if (base_.empty() || file.empty() || file[0] == '/' || file.find("..") != std::string::npos)
        return ErrorAt(line, "html: a file inside the source's folder");
      // Binary mode keeps the file's bytes, line ends included, exactly as stored.
      std::ifstream in(base_ + "/" + file, std::ios::binary);
      if (!in) return ErrorAt(line, "html: cannot read " + file);
      std::ostringstream ss;
      ss << in.rdbuf();
      body = ss.str();
    } else {
      return Error("html: text or file expected");
    }
    if (body.size() > kResMaxHtmlBytes) return ErrorAt(line, "html: page too big");
    out_->AddHtml(name, body);
    return true;
  }

  bool Quad(uint16_t v[4]) {
    std::string w;
    int line = cur_.line;
    if (!Word(&w)) return false;
    unsigned a, b, c, d;
    char extra;
    if (sscanf(w.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 0xFFFF || b > 0xFFFF || c > 0xFFFF ||
        d > 0xFFFF)
      return ErrorAt(line, "version: four numbers a.b.c.d expected");
    v[0] = (uint16_t)a;
    v[1] = (uint16_t)b;
    v[2] = (uint16_t)c;
    v[3] = (uint16_t)d;
    return true;
  }

  bool VersionEntry() {
    uint32_t id;
    ResVersionSpec v;
    if (!Id(&id) || !Fresh(kResVersion, id, u"") || !Quad(v.fileVersion) || !Quad(v.productVersion)) return false;
    // Values are name and text pairs kept in source order; a repeated name is stored again, not
    // merged.
    for (;;) {
      if (IsWord("end")) {
        out_->AddVersion(id, v);
        return Advance();
      }
      if (!IsWord("value")) return Error("version: value or end expected");
      if (v.values.size() >= kResMaxVersionValues) return Error("too many version values");
      std::u16string k, t;
      if (!Advance() || !Text(&k) || !Text(&t)) return false;
      v.values.push_back({k, t});
    }
  }

  Lexer lex_;
  std::string base_;
  ResWriter* out_;
  Token cur_{Token::kEnd, "", 1};
  std::string err_;
  int entryLine_ = 1;
};

}  // namespace

// A null error is allowed and drops the message. After -1, out may still hold the entries
// completed before the failure, so its contents should not be written as a finished library.
int ResCompileSource(const std::string& text, const std::string& baseDir, ResWriter* out, std::string* error) {
  std::string ignored;
  Compiler c(text, baseDir, out);
  return c.Run(error ? error : &ignored);
}
