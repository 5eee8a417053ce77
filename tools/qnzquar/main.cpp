// qnzquar: the items of a device's quarantine folder, read through the quarantine store:
// list them, check every file of the folder, and extract an item to a device or host path.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "oqnz_common_static.h"
#include "qnzplat/devtool.h"
#include "qnzplat/platform.h"
#include "quarantine/quarantine_store.h"

namespace {

// Lists, checks or extracts the quarantine items of a device folder. main parses the arguments,
// attaches the device, fills g_api with the library's functions and hands that table to the
// quarantine code; the table must be filled first, because the helpers below call through it. list
// and extract use an opened QuarantineStore and its enumeration with a callback, while check walks
// the directory itself, so that files that are no items are counted too. Text crosses between wide
// device strings and UTF-8 through Wide and Utf8.
CmnApi g_api;

int Usage(FILE* out) {
  fprintf(out,
          "usage: qnzquar list DIR [--folder FOLDER]\n"
          "       qnzquar check DIR [--folder FOLDER]\n"
          "       qnzquar extract DIR ITEM DEST [--overwrite] [--folder FOLDER]\n"
          "DIR is a device; FOLDER a device folder (default %%Quarantine%%); ITEM an item file name\n"
          "as listed; DEST a device path (starting with \\) or else a host path.\n"
          "exit: 0 done, 1 failed (check: a file that is not an item), 2 usage\n");
  return out == stderr ? 2 : 0;
}

// Copies the library's string into a std::string and frees it at once, so callers have nothing to
// release. Null comes out as empty text.
std::string Utf8(const WCHAR* w) {
  char* s = g_api.CmnWideToUtf8Dup(w ? w : u"");
  std::string out = s ? s : "";
  g_api.CmnFreeUtf8(s);
  return out;
}

std::u16string Wide(const char* s) {
  WCHAR* w = g_api.CmnUtf8ToWideDup(s);
  std::u16string out = w ? w : u"";
  g_api.CmnFreeWide(w);
  return out;
}

// Points into path, so the result is valid only as long as path is. \a\b.q gives b.q; a path
// without a backslash is returned whole.
const WCHAR* NameOf(const WCHAR* path) {
  const WCHAR* name = path;
  for (const WCHAR* p = path; *p; ++p)
    if (*p == u'\\') name = p + 1;
  return name;
}

void PrintItem(QuarantineItem* item) {
  QuarantineItemInfo* i = new QuarantineItemInfo;
  if (QuarantineItemGetInfo(item, i) == 0) {
    printf("%s %04d/%02d/%02d %02d:%02d:%02d size=%u result=%d status=%d attributes=0x%x value=%d engine=%s signatures=%s "
           "detection=\"%s\" path=\"%s\"%s",
           Utf8(NameOf(i->itemFilePath)).c_str(), i->time.year, i->time.month, i->time.day, i->time.hour, i->time.minute,
           i->time.second, i->dataSize, i->result, i->status, i->attributes, i->extraValue, Utf8(i->engineVersion).c_str(),
           Utf8(i->datVersion).c_str(), Utf8(i->detectionName).c_str(), Utf8(i->originalPath).c_str(),
           i->pathCut ? " path-cut" : "");
    if (i->extraText1[0]) printf(" extra1=\"%s\"", Utf8(i->extraText1).c_str());
    if (i->extraText2[0]) printf(" extra2=\"%s\"", Utf8(i->extraText2).c_str());
    printf("\n");
  }
  delete i;
}

// Carries the name looked for into FindItem and the match out of it; item comes with a reference
// the receiver must release, or stays null.
struct Found {
  std::u16string name;
  QuarantineItem* item = nullptr;
};

int FindItem(QuarantineItem* item, void* user) {
  Found* f = static_cast<Found*>(user);
  QuarantineItemInfo* i = new QuarantineItemInfo;
  bool match = QuarantineItemGetInfo(item, i) == 0 && g_api.CmnWcsICmp(NameOf(i->itemFilePath), f->name.c_str()) == 0;
  delete i;
  if (!match) return 0;
  // Takes a reference of its own, so the item can be used after the enumeration; Extract releases
  // it.
  QuarantineItemAddRef(item);
  f->item = item;
  return 1;
}

// Copies a device file to a host path through a temporary file beside it.
int CopyToHost(const WCHAR* devicePath, const char* hostPath, bool overwrite) {
  if (!overwrite && access(hostPath, F_OK) == 0) {
    fprintf(stderr, "qnzquar: %s exists (use --overwrite)\n", hostPath);
    return 1;
  }
  // Beside the target, so that the rename stays in one file system. mkstemp replaces the X's in
  // place, which leaves the real name in temp for rename and unlink.
  std::string temp = std::string(hostPath) + ".qnzquar-XXXXXX";
  int fd = mkstemp(&temp[0]);
  if (fd < 0) {
    fprintf(stderr, "qnzquar: cannot write beside %s: %s\n", hostPath, strerror(errno));
    return 1;
  }
  FILE* out = fdopen(fd, "wb");
  CmnFileHandle in = g_api.CmnFileOpen(devicePath, CMN_FILE_READ);
  bool ok = out && in;
  char buffer[4096];
  // A count of 0 ends the copy and a negative one fails it; n > 0 is tested first, so a negative n
  // never becomes a huge size_t.
  for (int n; ok && (n = g_api.CmnFileRead(in, buffer, (int)sizeof buffer)) != 0;)
    ok = n > 0 && fwrite(buffer, 1, (size_t)n, out) == (size_t)n;
  if (in) g_api.CmnFileClose(in);
  if (out) ok = fflush(out) == 0 && fsync(fileno(out)) == 0 && fclose(out) == 0 && ok;
  // Looks again, because a file may have appeared at the target during the copy.
  if (ok && !overwrite && access(hostPath, F_OK) == 0) ok = false;
  if (ok) ok = rename(temp.c_str(), hostPath) == 0;
  if (!ok) {
    unlink(temp.c_str());
    fprintf(stderr, "qnzquar: cannot write %s\n", hostPath);
    return 1;
  }
  return 0;
}

int Extract(QuarantineStore* store, const char* itemName, const char* dest, bool overwrite) {
  Found f;
  f.name = Wide(itemName);
  QuarantineEnumerate(store, FindItem, &f);
  if (!f.item) {
    fprintf(stderr, "qnzquar: no item %s\n", itemName);
    return 1;
  }
  int rc;
  // A leading backslash marks a device path: \Docs\a.bin is restored straight there, while
  // out/a.bin is restored to a temporary device file first and then copied to the host.
  if (dest[0] == '\\') {
    rc = QuarantineItemRestore(f.item, Wide(dest).c_str(), overwrite ? 1 : 0, nullptr);
    if (rc != 0) fprintf(stderr, "qnzquar: restore failed (%d)\n", rc);
  } else {
    WCHAR* temp = g_api.CmnMakeTempName(u"\\Temp");
    rc = temp ? QuarantineItemRestore(f.item, temp, 0, nullptr) : -1;
    if (rc != 0) fprintf(stderr, "qnzquar: restore failed (%d)\n", rc);
    else rc = CopyToHost(temp, dest, overwrite);
    if (temp) {
      // Clears attributes such as read-only, which would make the delete fail.
      SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
      g_api.CmnFileDelete(temp);
      g_api.CmnFreeWide(temp);
    }
  }
  QuarantineItemRelease(f.item);
  return rc == 0 ? 0 : 1;
}

// Every file of the folder: an item, or not one.
int Check(const WCHAR* folder) {
  int items = 0, others = 0;
  CmnDirEnumerator* e = g_api.CmnDirOpen(folder, 1);
  CmnDirEntry* entry = new CmnDirEntry;
  while (e && g_api.CmnDirNext(e, entry) == 0) {
    if (g_api.CmnIsDirectoryAttr(entry->attributes)) continue;
    WCHAR* path = g_api.CmnPathJoin(folder, entry->name);
    QuarantineItem* item = path ? QuarantineReadItemFile(path) : nullptr;
    // Being readable as an item is not enough: the trailer must be there as well.
    if (item && QuarantineHasTrailer(item) == 1) {
      ++items;
      printf("ok ");
      PrintItem(item);
    } else {
      ++others;
      printf("not an item file: %s\n", Utf8(entry->name).c_str());
    }
    QuarantineItemRelease(item);
    g_api.CmnFreeWide(path);
  }
  delete entry;
  if (e) g_api.CmnDirClose(e);
  printf("items: %d\nother files: %d\n", items, others);
  return others ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help") || !strcmp(argv[1], "help"))) return Usage(stdout);
  std::vector<const char*> args;
  const char* folderArg = nullptr;
  bool overwrite = false;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--overwrite")) overwrite = true;
    else if (!strcmp(argv[i], "--folder") && i + 1 < argc) folderArg = argv[++i];
    else if (argv[i][0] == '-' && argv[i][1]) return Usage(stderr);
    else args.push_back(argv[i]);
  }
  if (args.size() < 2) return Usage(stderr);
  std::string verb = args[0];
  // Counts the verb itself: extract DIR ITEM DEST makes 4. An unknown verb gives 0 and so the
  // usage.
  size_t want = verb == "extract" ? 4 : (verb == "list" || verb == "check") ? 2 : 0;
  if (!want || args.size() != want) return Usage(stderr);
  if (PlatAttachDevice(args[1]) != 0) {
    fprintf(stderr, "qnzquar: '%s' is not a device (no fs/ folder)\n", args[1]);
    return 2;
  }
// CMN_EXPORTS applies this to the exported functions, assigning each to the g_api member of the
// same name; ord, ret and params are not needed for that.
#define QNZQUAR_FILL(ord, ret, name, params) g_api.name = name;
  CMN_EXPORTS(QNZQUAR_FILL)
#undef QNZQUAR_FILL
  g_api.CmnInit();
  QuarantineSetCommonApi(&g_api);
  WCHAR folder[CMN_PATH_MAX];
  std::u16string given = folderArg ? Wide(folderArg) : std::u16string(u"%Quarantine%");
  // The expanded folder must be a full device path, so it has to start with a backslash.
  if (!g_api.CmnExpandPath(given.c_str(), folder, CMN_PATH_MAX) || folder[0] != u'\\') {
    fprintf(stderr, "qnzquar: no usable quarantine folder\n");
    return 2;
  }
  if (verb == "check") return Check(folder);
  QuarantineStore* store = nullptr;
  if (QuarantineCreate(&store) != 0 || QuarantineOpen(store, folder) != 0) {
    fprintf(stderr, "qnzquar: cannot open the quarantine folder\n");
    return 1;
  }
  int rc = 0;
  if (verb == "list") {
    // The comma expression prints the item and returns 0, as FindItem does for an item it passes
    // over, so the listing goes on.
    QuarantineEnumerate(store, [](QuarantineItem* item, void*) { return PrintItem(item), 0; }, nullptr);
  } else {
    rc = Extract(store, args[2], args[3], overwrite);
  }
  QuarantineDestroy(store);
  return rc;
}
