// qnzrc: compiles a resource library's readable source into the library file, and lists
// what a library file holds.
//   qnzrc SOURCE.qrc -o OUT.dll     compile (files named by html entries: beside SOURCE)
//   qnzrc --list FILE.dll           one line per entry; exit 1 when the file is damaged
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "resource/res_format.h"
#include "resource/res_source.h"
#include "resource/res_writer.h"

namespace {

// Turns readable resource source into a library file, or reads a library back and prints its
// entries. Both modes load the whole input into memory before any parsing. The output file is
// opened only after the source has compiled, so a source error leaves an existing output
// untouched. Exit code 2 means bad arguments or a file that cannot be read or written, 1 means the
// content was rejected.
const char* kUsage = "usage: qnzrc SOURCE -o OUTPUT | qnzrc --list FILE\n";

std::string Narrow(const ResText& t) {
  std::string s;
  for (uint32_t i = 0; i < t.length; ++i) {
    char16_t c = t.units[i];
    if (c == '\n') s += "\\n";
    else if (c == '"' || c == '\\') s += std::string("\\") + (char)c;
    else if (c >= 0x20 && c < 0x7F) s += (char)c;
    else {
      // Backslash, u, four hex digits and the terminator take 7 of the 8 bytes; a char16_t never
      // needs a fifth digit.
      char b[8];
      snprintf(b, sizeof b, "\\u%04X", (unsigned)c);
      s += b;
    }
  }
  return s;
}

const char* TypeName(uint16_t t) {
  switch (t) {
    case kResString: return "string";
    case kResDialog: return "dialog";
    case kResMenu: return "menu";
    case kResMenuBar: return "menubar";
    case kResIcon: return "icon";
    case kResHtml: return "html";
    case kResVersion: return "version";
    default: return "unknown";
  }
}

int List(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "qnzrc: cannot read %s\n", path);
    return 2;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  // The 16-bit elements give the image two-byte alignment. An odd size rounds up, so 5 bytes take
  // 3 elements, while the true byte count is still what ResImageOpen gets.
  std::vector<uint16_t> aligned((bytes.size() + 1) / 2);
  if (!bytes.empty()) memcpy(aligned.data(), bytes.data(), bytes.size());
  ResImage img;
  int rc = ResImageOpen((const uint8_t*)aligned.data(), bytes.size(), &img);
  if (rc != kResOk) {
    fprintf(stderr, "qnzrc: %s is not a sound resource library (%d)\n", path, rc);
    return 1;
  }
  for (const ResEntry& e : img.entries) {
    // A zero name length marks an entry known by number. The quotes keep a name "12" apart from
    // the id 12.
    std::string key = e.name.length ? "\"" + Narrow(e.name) + "\"" : std::to_string(e.id);
    printf("%s %s", TypeName(e.type), key.c_str());
    if (e.type == kResString) {
      ResText t;
      ResParseString(&e, &t);
      printf(" \"%s\"", Narrow(t).c_str());
    } else if (e.type == kResDialog) {
      ResDialog d;
      ResParseDialog(&e, &d);
      printf(" \"%s\" %d %d %d %d controls %zu", Narrow(d.caption).c_str(), d.x, d.y, d.cx, d.cy, d.items.size());
    } else if (e.type == kResMenuBar) {
      ResMenuBar b;
      ResParseMenuBar(&e, &b);
      printf(" menu %u buttons %zu", b.menuId, b.buttons.size());
    } else {
      printf(" %u bytes", e.size);
    }
    printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && !strcmp(argv[1], "--list")) return List(argv[2]);
  if (argc != 4 || strcmp(argv[2], "-o")) {
    fputs(kUsage, stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "qnzrc: cannot read %s\n", argv[1]);
    return 2;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string src = argv[1];
  size_t slash = src.rfind('/');
  // For "res/app.qrc" the base is "res"; a bare "app.qrc" gives ".".
  std::string base = slash == std::string::npos ? "." : src.substr(0, slash);
  ResWriter w;
  std::string error;
  if (ResCompileSource(ss.str(), base, &w, &error) != 0) {
    fprintf(stderr, "qnzrc: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::vector<uint8_t> out = w.Finish();
  std::ofstream o(argv[3], std::ios::binary | std::ios::trunc);
  o.write((const char*)out.data(), (std::streamsize)out.size());
  if (!o) {
    fprintf(stderr, "qnzrc: cannot write %s\n", argv[3]);
    return 2;
  }
  return 0;
}
