// krtsdb: builds krt.sdb from a readable record list, lists its records, deletes one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host_stream.h"
#include "record_list.h"
#include "store/sdb.h"
#ifdef KRTSDB_WITH_ASM
#include "krtasm_lib.h"
#endif

namespace {

// Each verb works on one database file through a host stream and the Sdb calls, and its return
// value is the exit code: 0, 1 for a failure, 2 for usage. Build formats the file and writes the
// records parsed from a list. The other verbs open an existing file through HostDb, which frees
// the handle and the stream on every return path. Build and delete finish with SdbClose and check
// its result as the commit before they report success.
int Usage() {
  fprintf(stderr,
          "usage: krtsdb build OUT.sdb LIST [--size BYTES] [--block BYTES] [--inodes N] [--version TEXT]\n"
          "       krtsdb list DB.sdb\n"
          "       krtsdb delete DB.sdb KEY\n"
          "       krtsdb body DB.sdb KEY      (the record body, unscrambled, to stdout)\n");
  return 2;
}

int Fail(const ZdContext& ctx, const char* what) {
  fprintf(stderr, "krtsdb: %s failed (error 0x%x)\n", what, ctx.error);
  return 1;
}

bool Number(const char* text, uint32_t* out) {
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 0);
  // The tests refuse empty text, trailing characters and values over 32 bits. Base 0 takes 0x10,
  // 16 and 020 alike as 16.
  if (!*text || *end || v > 0xFFFFFFFFull) return false;
  *out = (uint32_t)v;
  return true;
}

// A record store opened from a host file for one verb; both are freed on leaving.
struct HostDb {
  ZdContext ctx{0};
  EngineStream* stream = nullptr;
  SdbHandle* db = nullptr;
  explicit HostDb(const char* path) : stream(HostStreamCreate(path)) {
    if (stream) db = SdbOpen(&ctx, stream);
  }
  ~HostDb() {
    // The handle goes before the stream it was opened on. db is null here when opening failed.
    SdbFree(db);
    HostStreamFree(stream);
  }
  // A copy would free the same handle and stream twice, and SdbOpen was given the address of this
  // object's ctx.
  HostDb(const HostDb&) = delete;
  HostDb& operator=(const HostDb&) = delete;
  // Sets the mode, and with a key moves to its record; 0, or 1 with what failed printed.
  int Open(int mode, const uint32_t* key) {
    // A stream that could not be created leaves db null too, so it is also reported as a failed
    // open.
    if (!db || SdbSetMode(db, mode) != 0) return Fail(ctx, "open");
    if (key && SdbFind(db, *key) != 0) return Fail(ctx, "find");
    return 0;
  }
};

int Build(int argc, char** argv) {
  if (argc < 4) return Usage();
  uint32_t size = SDB_DEFAULT_FILE_SIZE, block = SDB_DEFAULT_BLOCK_SIZE, inodes = SDB_DEFAULT_INODES;
  std::string version = "0";
  // Options come in pairs of name and value, so the step is 2 and a name left without a value is a
  // usage error.
  for (int i = 4; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    std::string opt = argv[i];
    bool ok = true;
    if (opt == "--size") ok = Number(argv[i + 1], &size);
    else if (opt == "--block") ok = Number(argv[i + 1], &block);
    else if (opt == "--inodes") ok = Number(argv[i + 1], &inodes);
    else if (opt == "--version") version = argv[i + 1];
    else return Usage();
    if (!ok) return Usage();
  }
  std::ifstream in(argv[3], std::ios::binary);
  if (!in) {
    fprintf(stderr, "krtsdb: cannot read %s\n", argv[3]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string listPath = argv[3];
  size_t slash = listPath.rfind('/');
  std::string base = slash == std::string::npos ? "." : listPath.substr(0, slash);
  AssembleFn assemble = nullptr;
#ifdef KRTSDB_WITH_ASM
  assemble = KrtAsmProgram;
#endif
  std::vector<ListedRecord> records;
  std::string error;
  // The whole list is parsed before the output is touched, so a mistake in it leaves an existing
  // database as it was.
  if (ParseRecordList(text.str(), base, assemble, &records, &error) != 0) {
    fprintf(stderr, "krtsdb: %s: %s\n", argv[3], error.c_str());
    return 1;
  }
  ZdContext ctx{0};
  EngineStream* stream = HostStreamCreate(argv[2]);
  if (!stream) return Fail(ctx, "memory");
  // Stays 1 until the database is formatted and open, so the failing branches only have to print.
  int rc = 1;
  SdbHandle* db = nullptr;
  if (SdbFormat(&ctx, stream, version.c_str(), size, block, inodes) != 0) {
    Fail(ctx, "format");
  } else if (!(db = SdbOpen(&ctx, stream)) || SdbSetMode(db, SDB_MODE_WRITE) != 0) {
    Fail(ctx, "open");
  } else {
    rc = 0;
    for (const auto& r : records) {
      // A record counts as stored only when SdbWrite returns its full length; a shorter count
      // stops the build like an error.
      if (SdbCreate(db, r.key, nullptr) != 0 ||
          SdbWrite(db, 0, r.body.data(), (uint32_t)r.body.size()) != (int32_t)r.body.size()) {
        fprintf(stderr, "krtsdb: record 0x%08x (line %d) does not fit (error 0x%x)\n", r.key, r.line, ctx.error);
        rc = 1;
        break;
      }
    }
    // Runs after a failed record as well, but its result counts only while rc is 0, so one failure
    // is not reported twice.
    if (SdbClose(db) != 0 && rc == 0) rc = Fail(ctx, "commit");
  }
  SdbFree(db);
  HostStreamFree(stream);
  if (rc == 0) printf("%zu records written to %s\n", records.size(), argv[2]);
  return rc;
}

int List(int argc, char** argv) {
  if (argc != 3) return Usage();
  HostDb h(argv[2]);
  SdbHandle* db = h.db;
  int rc = h.Open(SDB_MODE_READ, nullptr);
  if (rc == 0) {
    printf("# version %s, %u blocks of %u bytes, %u inodes\n", db->header.versionText, db->header.blockCount,
           db->header.blockSize, db->header.inodeCount);
    SdbEntry e;
    std::vector<uint8_t> body;
    int more;
    for (more = SdbFirst(db, &e); more == 1; more = SdbNext(db, &e)) {
      // The additional byte gives a record of size 0 a real buffer to pass on; only e.size bytes
      // are read and formatted.
      body.resize(e.size + 1);
      int32_t n = SdbRead(db, 0, body.data(), e.size);
      if (n != (int32_t)e.size) {
        rc = Fail(h.ctx, "read");
        break;
      }
      printf("%s", FormatRecord(e.key, body.data(), e.size).c_str());
    }
  }
  return rc;
}

int Delete(int argc, char** argv) {
  uint32_t key;
  if (argc != 4 || !Number(argv[3], &key)) return Usage();
  HostDb h(argv[2]);
  // Open has already printed what failed, so only the exit code is left to return.
  if (h.Open(SDB_MODE_WRITE, &key) != 0) return 1;
  if (SdbDeleteCurrent(h.db) != 0) return Fail(h.ctx, "delete");
  if (SdbClose(h.db) != 0) return Fail(h.ctx, "commit");
  return 0;
}

int Body(int argc, char** argv) {
  uint32_t key;
  if (argc != 4 || !Number(argv[3], &key)) return Usage();
  HostDb h(argv[2]);
  if (h.Open(SDB_MODE_READ, &key) != 0) return 1;
  // The size is not looked up first: the buffer holds the largest record, and n tells how many
  // bytes this one has.
  std::vector<uint8_t> body(SDB_MAX_RECORD_END + 1);
  int32_t n = SdbRead(h.db, 0, body.data(), SDB_MAX_RECORD_END);
  if (n < 0) return Fail(h.ctx, "read");
  // A short write to stdout, such as on a full disk, ends with exit code 1.
  return fwrite(body.data(), 1, (size_t)n, stdout) == (size_t)n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string verb = argv[1];
  if (verb == "build") return Build(argc, argv);
  if (verb == "list") return List(argc, argv);
  if (verb == "delete") return Delete(argc, argv);
  if (verb == "body") return Body(argc, argv);
  return Usage();
}
