// krtprobe: a raw client of kvorn's channel for tests and people. Sends one request,
// answers the server's call-backs, prints every frame it receives.
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qnzplat/process.h"
#include "channel/channel.h"
#include "channel/protocol.h"
#include "channel/wire_codec.h"

namespace {

// Arguments are parsed into g_options before PlatRunWinMain starts ProbeMain, which picks them up
// from there. Probe opens the channel client, claims one connection and runs Exchange once per
// round. Exchange sends the hello and the request, then loops over the frames it receives,
// answering call-backs through CallbackAnswer until a frame outside the call-back codes counts as
// the reply. The exit code tells a test the outcome: 0 for a reply or a requested early end, 2 for
// a usage or setup error, 3 when no reply came.
enum { kExitReply = 0, kExitError = 2, kExitNoReply = 3 };

const char kUsage[] =
    "usage: krtprobe [options] CODE [ITEM...]\n"
    "       krtprobe [options] --hex PAYLOAD\n"
    "       krtprobe [options] --raw BYTES\n"
    "ITEM: a 32-bit word (decimal or 0x hex, may be negative), s:TEXT (text and NUL),\n"
    "      fN:TEXT (text zero-padded to N bytes), x:HEX (bytes)\n"
    "options:\n"
    "  --timeout MS      longest wait for the server (default 5000)\n"
    "  --file PATH       answer call-backs 101-103 from this host file\n"
    "  --answer N        answer every call-back with {N, 0}\n"
    "  --answer-hex HEX  answer every call-back with this payload\n"
    "  --exit-after-send end at once after sending, holding the channel\n"
    "  --exit-on-callback end at once when the first call-back arrives\n"
    "  --exit-after-reply end at once after printing the reply, without releasing\n"
    "  --exit-holding-lock end at once while holding the channel's lock\n"
    "  --repeat N        make the exchange N times on one kept connection, printing\n"
    "                    only the last one's frames\n";

// Filled once by ParseArguments and only read afterwards. payload holds finished bytes whichever
// way they were given, as items, --hex or --raw; raw alone decides whether they go out as a
// message or as they are.
struct Options {
  uint32_t timeoutMs = 5000;
  const char* file = nullptr;
  bool fixedAnswer = false;
  int32_t answer = 0;
  bool answerRaw = false;
  std::vector<uint8_t> answerBytes;
  bool exitAfterSend = false;
  bool exitOnCallback = false;
  bool exitAfterReply = false;
  // At least 1, so the last, printed exchange takes place whenever the channel can be claimed and
  // the earlier rounds succeed.
  uint32_t repeat = 1;
  bool exitHoldingLock = false;
  bool raw = false;  // bytes written after the hello as they are, no length added
  std::vector<uint8_t> payload;
};

Options g_options;
// Holds -1 until main has parsed the arguments; ProbeMain runs the probe only when it is 0.
int g_parseResult = -1;

// Appends to out, so calls add up. Empty text is valid and adds nothing; an odd number of digits
// is refused before anything is added, but a bad digit later on leaves the earlier bytes in out.
bool ParseHex(const char* text, std::vector<uint8_t>* out) {
  const size_t n = strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const unsigned long v = strtoul(pair, &end, 16);
    // The isxdigit tests are needed because strtoul skips blanks and takes a sign: " 5" and "+5"
    // would otherwise pass as a byte.
    if (*end || !isxdigit((unsigned char)pair[0]) || !isxdigit((unsigned char)pair[1])) return false;
    out->push_back((uint8_t)v);
  }
  return true;
}

bool ParseWord(const char* text, int32_t* out) {
  // strtoll sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  // Decimal, or hex after "0x": a leading 0 is not octal.
  const char* digits = text[0] == '-' ? text + 1 : text;
  // The sign is skipped only to choose the base; strtoll still gets the whole text. "-0x10" is
  // read in base 16 as -16, and "010" in base 10 as ten.
  const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
  const long long v = strtoll(text, &end, base);
  // The range covers signed and unsigned words together, so -1 and 0xFFFFFFFF are both taken and
  // give the same 32 bits.
  if (errno || end == text || *end || v < INT32_MIN || v > (long long)UINT32_MAX) return false;
  *out = (int32_t)(uint32_t)(v & 0xFFFFFFFFll);
  return true;
}

void PutWord(std::vector<uint8_t>* out, int32_t v) {
  uint8_t b[4];
  IpcPutI32(b, v);
  out->insert(out->end(), b, b + 4);
}

bool ParseItem(const char* item, std::vector<uint8_t>* out) {
  if (strncmp(item, "s:", 2) == 0) {
    // The + 1 takes in the terminating NUL: "s:ab" adds the three bytes 61 62 00.
    out->insert(out->end(), item + 2, item + 2 + strlen(item + 2) + 1);
    return true;
  }
  if (strncmp(item, "x:", 2) == 0) return ParseHex(item + 2, out);
  if (item[0] == 'f' && isdigit((unsigned char)item[1])) {
    char* end = nullptr;
    const unsigned long width = strtoul(item + 1, &end, 10);
    // The cap on the width also bounds the padding added below. An item such as "f8" without a
    // colon fails here and is not tried as a word.
    if (*end != ':' || width > IPC_MESSAGE_MAX) return false;
    const size_t n = strlen(end + 1);
    if (n > width) return false;
    out->insert(out->end(), end + 1, end + 1 + n);
    // "f8:abc" adds three text bytes and five zeros. Text that fills the width exactly gets no
    // NUL.
    out->insert(out->end(), width - n, 0);
    return true;
  }
  int32_t w = 0;
  if (!ParseWord(item, &w)) return false;
  PutWord(out, w);
  return true;
}

// 0, or 2 for a usage error.
int ParseArguments(int argc, char** argv, Options* o) {
  int i = 1;
  bool payloadGiven = false;
  // Options end at the first argument without two dashes, so a negative word such as -5 is taken
  // as an item.
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value matches no branch below and ends as a usage error.
    const bool hasValue = i + 1 < argc;
    if (a == "--timeout" && hasValue) {
      int32_t v = 0;
      // Words from 0x80000000 up wrap to negative numbers in ParseWord, so the longest wait
      // accepted is 0x7FFFFFFF ms.
      if (!ParseWord(argv[++i], &v) || v < 0) return kExitError;
      o->timeoutMs = (uint32_t)v;
    } else if (a == "--file" && hasValue) {
      o->file = argv[++i];
    } else if (a == "--answer" && hasValue) {
      if (!ParseWord(argv[++i], &o->answer)) return kExitError;
      o->fixedAnswer = true;
    } else if (a == "--answer-hex" && hasValue) {
      if (!ParseHex(argv[++i], &o->answerBytes)) return kExitError;
      o->answerRaw = true;
    } else if (a == "--repeat" && hasValue) {
      int32_t v = 0;
      if (!ParseWord(argv[++i], &v) || v < 1) return kExitError;
      o->repeat = (uint32_t)v;
    } else if (a == "--exit-holding-lock") {
      o->exitHoldingLock = true;
    } else if (a == "--exit-after-send") {
      o->exitAfterSend = true;
    } else if (a == "--exit-on-callback") {
      o->exitOnCallback = true;
    } else if (a == "--exit-after-reply") {
      o->exitAfterReply = true;
    } else if ((a == "--hex" || a == "--raw") && hasValue) {
      if (!ParseHex(argv[++i], &o->payload)) return kExitError;
      // Bytes of repeated --hex and --raw options join in one payload, and the last of them
      // decides how it is sent.
      o->raw = a == "--raw";
      payloadGiven = true;
    } else {
      return kExitError;
    }
  }
  // The payload comes from --hex or --raw or from items, never both, and one of them must be
  // present.
  if (!payloadGiven) {
    if (i >= argc) return kExitError;
    for (; i < argc; ++i)
      if (!ParseItem(argv[i], &o->payload)) return kExitError;
  } else if (i != argc) {
    return kExitError;
  }
  return 0;
}

void PrintFrame(const uint8_t* p, uint32_t n) {
  printf("frame %u ", n);
  for (uint32_t i = 0; i < n; ++i) printf("%02x", p[i]);
  printf("\n");
  // The early ends use _exit, which does not flush stdio; without this a frame printed into a pipe
  // could be lost.
  fflush(stdout);
}

// A call-back answer {first, second} and its data, as the codec lays it out.
std::vector<uint8_t> Encoded(int32_t first, int32_t second, const std::vector<uint8_t>& data) {
  WireMessage m;
  std::vector<uint8_t> out;
  // An answer the codec refuses comes back as an empty vector, which Exchange then sends as an
  // empty message.
  if (WireEncodeAnswer(&m, first, second, data.data(), (uint32_t)data.size()) != 0) return out;
  out.resize(WireMessageLength(&m));
  WireMessageCopy(&m, out.data(), out.size());
  return out;
}

// The answer to one call-back from the host file: 101 sets its size, 102 writes, 103 reads.
std::vector<uint8_t> FileAnswer(const char* path, int32_t code, const uint8_t* p, uint32_t n) {
  std::vector<uint8_t> out;
  int32_t result = -1;
  std::vector<uint8_t> data;
  // Neither mode creates or empties the file. If it cannot be opened, the file operations below
  // are skipped and result stays -1.
  FILE* f = fopen(path, code == KRT_CB_READ ? "rb" : "r+b");
  WireCallback cb;
  const bool known = WireDecodeCallback(p, n, &cb) == 0;
  const int32_t a = known ? cb.a : -1;
  const int32_t k = known ? cb.b : -1;
  if (!known) {
    result = -1;
  } else if (f && code == KRT_CB_SET_SIZE && a >= 0) {
    // Shrinking cuts the file; growing it fills the new part with zeros.
    result = ftruncate(fileno(f), a) == 0 ? 0 : -1;
  } else if (f && code == KRT_CB_WRITE && a >= 0 && k >= 0 && (uint64_t)k <= cb.dataLength) {
    // The branch is entered only when k bytes really are in the call-back, so fwrite stays inside
    // the frame. The result is the count written.
    if (fseek(f, a, SEEK_SET) == 0) result = (int32_t)fwrite(cb.data, 1, (size_t)k, f);
  } else if (f && code == KRT_CB_READ && a >= 0 && k >= 0 && (uint32_t)k <= IPC_MESSAGE_MAX - KRT_CB_ANSWER_MIN) {
    // The limit on k leaves room for the answer's own bytes, so answer and data together fit one
    // message.
    data.resize((size_t)k);
    if (fseek(f, a, SEEK_SET) == 0) {
      result = (int32_t)fread(data.data(), 1, (size_t)k, f);
      // A read across the end of the file is cut to what was there: 100 bytes asked with 30 left
      // gives result 30 and 30 bytes of data.
      data.resize((size_t)result);
    }
  } else if (code == KRT_CB_MAY_CONTINUE || code == KRT_CB_PROGRESS) {
    result = 0;
  }
  if (f) fclose(f);
  // Data goes out only with a successful read. After a failed fseek the buffer still holds k zero
  // bytes, and the test on result keeps them back.
  return Encoded(result, 0, code == KRT_CB_READ && result >= 0 ? data : std::vector<uint8_t>());
}

// The first source that is set wins: raw bytes, then the fixed number, then the host file. With
// none of them, may-continue and progress get 0 and the other codes -1.
std::vector<uint8_t> CallbackAnswer(const Options& o, int32_t code, const uint8_t* p, uint32_t n) {
  if (o.answerRaw) return o.answerBytes;
  if (o.fixedAnswer) return Encoded(o.answer, 0, {});
  if (o.file) return FileAnswer(o.file, code, p, n);
  const bool update = code == KRT_CB_MAY_CONTINUE || code == KRT_CB_PROGRESS;
  return Encoded(update ? 0 : -1, 0, {});
}

int Exchange(const Options& o, ShmConnection* c, bool print);

int Probe(const Options& o) {
  ShmChannelConfig* config = ShmChannelConfigNew(nullptr);
  if (!config) return kExitError;
  config->link.clientWaitMs = o.timeoutMs;
  config->link.claimWaitMs = o.timeoutMs;
  ShmClient* client = ShmClientOpen(config);
  if (!client) {
    fprintf(stderr, "krtprobe: the channel objects do not exist (kvorn is not running)\n");
    ShmChannelConfigFree(config);
    return kExitError;
  }
  if (o.exitHoldingLock) {
    // What a client killed inside any channel operation leaves behind.
    if (config->link.ops.acquireLock(config->link.user, client->semaphores[SHM_SEM_XTALK], o.timeoutMs) !=
        SHM_WAIT_SIGNALLED)
      return kExitError;
    // _exit skips the cleanup at done, so the lock is still held when the process ends.
    _exit(kExitReply);
  }
  int rc = kExitError;
  ShmConnection* c = ShmClientFirstConnect(client);
  if (!c) {
    fprintf(stderr, "krtprobe: could not claim the channel\n");
    goto done;
  }
  // Runs repeat - 1 times: --repeat 3 makes two quiet exchanges here and the printed one after the
  // loop.
  for (uint32_t round = 1; round < o.repeat; ++round) {
    // Earlier rounds: the same exchange, quietly; the connection is released and kept.
    if (Exchange(o, c, false) != kExitReply) {
      printf("no reply\n");
      rc = kExitNoReply;
      goto done;
    }
    ShmRelease(c);
  }
  rc = Exchange(o, c, true);
done:
  // Taken down in the reverse order of creation: connection, client, then the configuration the
  // client was opened with.
  if (c) ShmClose(c);
  ShmClientClose(client);
  ShmChannelConfigFree(config);
  return rc;
}

int Exchange(const Options& o, ShmConnection* c, bool print) {
  int rc = kExitError;
  // Sent at the start of each exchange, so a kept connection greets the server again after
  // ShmRelease.
  if (WireSendHello(c) != 0) {
    fprintf(stderr, "krtprobe: writing the hello failed\n");
    goto done;
  }
  if (o.raw) {
    // An empty --raw payload writes nothing, and the server gets the hello alone.
    if (!o.payload.empty() && ShmWriteAll(c, o.payload.data(), (uint32_t)o.payload.size()) != o.payload.size()) {
      fprintf(stderr, "krtprobe: writing the bytes failed\n");
      goto done;
    }
  } else {
    const IpcPiece piece{o.payload.data(), (uint32_t)o.payload.size()};
    if (IpcSendMessage(nullptr, c, &piece, 1) != 0) {
      fprintf(stderr, "krtprobe: sending the request failed\n");
      goto done;
    }
  }
  if (o.exitAfterSend) _exit(kExitReply);
  for (;;) {
    uint8_t* payload = nullptr;
    uint32_t n = 0;
    if (IpcReceiveMessage(nullptr, c, &payload, &n) != 0) {
      if (print) printf("no reply\n");
      rc = kExitNoReply;
      break;
    }
    if (print) PrintFrame(payload, n);
    int32_t code = 0;
    // A frame too short or malformed to hold a code gets 0, which lies outside the call-back
    // range, so it ends the exchange as the reply.
    if (WireDecodeCode(payload, n, &code) != 0) code = 0;
    if (code < KRT_CB_SET_SIZE || code > KRT_CB_PROGRESS) {
      IpcFree(c, payload);
      if (o.exitAfterReply) _exit(kExitReply);
      rc = kExitReply;
      break;
    }
    if (o.exitOnCallback) _exit(kExitReply);
    // The answer is built before IpcFree because it reads the call-back's arguments and data from
    // payload.
    const std::vector<uint8_t> answer = CallbackAnswer(o, code, payload, n);
    IpcFree(c, payload);
    const IpcPiece piece{answer.data(), (uint32_t)answer.size()};
    if (IpcSendMessage(nullptr, c, &piece, 1) != 0) {
      if (print) printf("no reply\n");
      rc = kExitNoReply;
      break;
    }
  }
done:
  return rc;
}

int ProbeMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return g_parseResult == 0 ? Probe(g_options) : kExitError; }

}  // namespace

int main(int argc, char** argv) {
  // Arguments are read here, whole: the device's joined command line cannot carry empty
  // or blank-holding items.
  g_parseResult = ParseArguments(argc, argv, &g_options);
  if (g_parseResult != 0) {
    fputs(kUsage, stderr);
    return kExitError;
  }
  return PlatRunWinMain(argc, argv, ProbeMain);
}
