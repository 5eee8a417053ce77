// krtpkg: builds signed update catalogs and packages and signature-database deltas from
// readable inputs, and checks signed trailers.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef KRTPKG_WITH_ASM
#include "krtasm_lib.h"
#endif
#include "krtpkg_lib.h"
#include "record_list.h"
#include "base/engine_stream.h"
#include "base/ini_store.h"
#include "update/update_catalog.h"
#include "update/update_verifier.h"

namespace {

// Each subcommand parses its own arguments from argv[2] on, reads its input files whole into
// memory, and writes one output file or prints a verdict. The package, catalog and sign commands
// all end in SignAndWrite, which loads the key, appends the trailer and writes the result; a delta
// is written without a trailer. The verify command runs the engine's trailer check over an
// in-memory stream. Exit codes are 0 for success, 1 through Fail and 2 through Usage, and main
// returns them unchanged.
int Usage() {
  fprintf(stderr,
          "usage:\n"
          "  krtpkg package --key KEY --out OUT --part NAME VERSION FILE [--need-xlm TEXT] ...\n"
          "  krtpkg delta --out OUT [--add LIST] [--delete ID] [--delete-range FIRST LAST] ... [--no-end]\n"
          "  krtpkg catalog --key KEY --out OUT CATALOG.ini\n"
          "  krtpkg sign --key KEY IN OUT\n"
          "  krtpkg verify [--key KEY] FILE\n"
          "  krtpkg key-blob KEY OUT\n");
  return 2;
}

int Fail(const std::string& message) {
  fprintf(stderr, "krtpkg: %s\n", message.c_str());
  return 1;
}

bool ReadAll(const std::string& path, KrtBytes* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // An empty file gives true and an empty vector, so callers can tell it from a file that does not
  // open.
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteAll(const std::string& path, const KrtBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  return (bool)out;
}

bool ParseId(const char* text, uint32_t* id) {
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 0);
  // The sign needs its own test because strtoull negates in unsigned arithmetic:
  // "-18446744073709551615" would come out as 1 and pass the range test. Base 0 means 0x10, 16 and
  // 020 all give 16.
  if (!*text || *end || v > 0xFFFFFFFFull || text[0] == '-') return false;
  *id = (uint32_t)v;
  return true;
}

// Returns an exit code with the message already printed, so callers pass a nonzero result straight
// on. An empty path stands for a --key that was not given.
int LoadKey(const std::string& path, KrtSignKey* key) {
  std::string error;
  if (path.empty()) return Fail("--key is needed");
  if (KrtPkgLoadKey(path, key, &error) != 0) return Fail(error);
  return 0;
}

// content is taken by value because the trailer is appended to it in place. The output is opened
// only after signing has succeeded, so a bad key leaves an existing file as it was.
int SignAndWrite(const std::string& keyPath, KrtBytes content, const std::string& out) {
  KrtSignKey key;
  if (int rc = LoadKey(keyPath, &key)) return rc;
  std::string error;
  if (KrtPkgAppendTrailer(key, &content, &error) != 0) return Fail(error);
  if (!WriteAll(out, content)) return Fail("cannot write " + out);
  return 0;
}

int CmdPackage(int argc, char** argv) {
  std::string keyPath, out;
  std::vector<KrtPkgPart> parts;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc) {
      keyPath = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--part" && i + 3 < argc) {
      KrtPkgPart p;
      p.name = argv[i + 1];
      p.version = argv[i + 2];
      if (!ReadAll(argv[i + 3], &p.body)) return Fail(std::string("cannot read ") + argv[i + 3]);
      parts.push_back(std::move(p));
      // Steps onto the last of the three values; the loop's own ++i then moves past it.
      i += 3;
    } else if (a == "--need-xlm" && i + 1 < argc && !parts.empty()) {
      // Belongs to the part added last, so the option must follow its --part. Before the first
      // part the empty() test sends it to Usage.
      parts.back().needXlm = argv[++i];
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  // A missing --key is not tested above: the empty keyPath makes LoadKey fail before anything is
  // written.
  return SignAndWrite(keyPath, KrtPkgBuildPackage(parts), out);
}

int CmdDelta(int argc, char** argv) {
  std::string out;
  bool endMark = true;
  std::vector<KrtDeltaOp> ops;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--add" && i + 1 < argc) {
      std::string path = argv[++i];
      KrtBytes text;
      if (!ReadAll(path, &text)) return Fail("cannot read " + path);
      // The list's own directory goes to the parser along with its text: "lists/a.txt" gives
      // "lists", and a bare "a.txt" gives ".".
      std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
      std::vector<ListedRecord> records;
      std::string error;
      // Stays null in a build without KRTPKG_WITH_ASM, so the parser is then called with no
      // assembler.
      AssembleFn assemble = nullptr;
#ifdef KRTPKG_WITH_ASM
      assemble = KrtAsmProgram;
#endif
      if (ParseRecordList(std::string(text.begin(), text.end()), dir, assemble, &records, &error) != 0)
        return Fail(path + ": " + error);
      // A list expands here into one add per record, at its place among the other options, so the
      // delta keeps the order of the command line.
      for (ListedRecord& r : records) ops.push_back(KrtDeltaOp{1, r.key, 0, std::move(r.body)});
    } else if (a == "--delete" && i + 1 < argc) {
      KrtDeltaOp op{2, 0, 0, {}};
      if (!ParseId(argv[++i], &op.id)) return Fail(std::string("bad id ") + argv[i]);
      ops.push_back(op);
    } else if (a == "--delete-range" && i + 2 < argc) {
      KrtDeltaOp op{3, 0, 0, {}};
      if (!ParseId(argv[i + 1], &op.id) || !ParseId(argv[i + 2], &op.lastId)) return Fail("bad id range");
      ops.push_back(op);
      i += 2;
    } else if (a == "--no-end") {
      endMark = false;
    } else {
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  KrtBytes delta;
  std::string error;
  if (KrtPkgBuildDelta(ops, endMark, &delta, &error) != 0) return Fail(error);
  if (!WriteAll(out, delta)) return Fail("cannot write " + out);
  return 0;
}

int CmdCatalog(int argc, char** argv) {
  std::string keyPath, out, in;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc) {
      keyPath = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (in.empty() && a[0] != '-') {
      in = a;
    } else {
      return Usage();
    }
  }
  if (out.empty() || in.empty()) return Usage();
  KrtBytes text;
  if (!ReadAll(in, &text)) return Fail("cannot read " + in);
  // The engine's own reader must take it, so a catalog that would be refused is not signed.
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, text.data(), text.size(), "catalog", 0);
  IniStore* store = s ? CatalogLoad(&ctx, s) : nullptr;
  // The store is used after the stream is released, so the stream can go at once whether or not
  // loading succeeded.
  if (s) StreamRelease(s);
  if (!store) return Fail(in + ": not a catalog the engine reads");
  IniStore::Close(store, 0);
  // The bytes signed are those read from the file, not a form written back from the parsed store.
  return SignAndWrite(keyPath, text, out);
}

int CmdVerify(int argc, char** argv) {
  std::string keyPath, file;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--key" && i + 1 < argc) {
      keyPath = argv[++i];
    } else if (file.empty() && a[0] != '-') {
      file = a;
    } else {
      return Usage();
    }
  }
  if (file.empty()) return Usage();
  KrtBytes bytes;
  if (!ReadAll(file, &bytes)) return Fail("cannot read " + file);
  // Without --key the check uses the public key compiled into the engine; with it, the blob built
  // from that key file takes its place.
  KrtBytes blob(kUpdatePublicKey, kUpdatePublicKey + sizeof kUpdatePublicKey);
  if (!keyPath.empty()) {
    KrtSignKey key;
    if (int rc = LoadKey(keyPath, &key)) return rc;
    blob = KrtPkgKeyBlob(key);
  }
  ZdContext ctx{0};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, bytes.data(), bytes.size(), "file", 0);
  if (!s) return Fail("out of memory");
  int32_t rc = PackageVerifyTrailerWithKey(&ctx, s, blob.data(), blob.size());
  // Origin 2 is the end of the stream, so this is its length as it stands after the check. It has
  // to be taken before the release below.
  int64_t content = StreamSeek(s, 0, 2);
  StreamRelease(s);
  if (rc != 0) {
    // The longest text is "0x", eight digits and the NUL, 11 bytes.
    char code[16];
    snprintf(code, sizeof code, "0x%x", ctx.error);
    return Fail(file + ": trailer refused (" + code + ")");
  }
  printf("ok %lld content bytes\n", (long long)content);
  return 0;
}

int CmdSign(int argc, char** argv) {
  // The order is fixed: "krtpkg sign --key KEY IN OUT" is six arguments, with KEY at 3, IN at 4
  // and OUT at 5.
  if (argc != 6 || strcmp(argv[2], "--key") != 0) return Usage();
  KrtBytes content;
  if (!ReadAll(argv[4], &content)) return Fail(std::string("cannot read ") + argv[4]);
  return SignAndWrite(argv[3], content, argv[5]);
}

int CmdKeyBlob(int argc, char** argv) {
  if (argc != 4) return Usage();
  KrtSignKey key;
  if (int rc = LoadKey(argv[2], &key)) return rc;
  if (!WriteAll(argv[3], KrtPkgKeyBlob(key))) return Fail(std::string("cannot write ") + argv[3]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string cmd = argv[1];
  if (cmd == "package") return CmdPackage(argc, argv);
  if (cmd == "delta") return CmdDelta(argc, argv);
  if (cmd == "catalog") return CmdCatalog(argc, argv);
  if (cmd == "sign") return CmdSign(argc, argv);
  if (cmd == "verify") return CmdVerify(argc, argv);
  if (cmd == "key-blob") return CmdKeyBlob(argc, argv);
  return Usage();
}
