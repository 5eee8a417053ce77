// Decodes a large base64 attachment of a MIME message and a large MSZIP cabinet file through
// the decoders (object in a MemStream, entry into heap chunk buffers); prints their speed
// beside the Debian tools' plain decode of the same data ("base64 -d", "gcab -x",
// "cabextract") as a ratio (tool time / decoder time).
// Usage: formats_bench [MiB] (default 64).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <chrono>
#include <string>
#include "decoders/cab_decoder.h"
#include "decoder_bench_host.h"
#include "decoders/decoder.h"
#include "decoders/decoder_budget.h"
#include "decoders/mime_decoder.h"
#include "base/engine_stream.h"

namespace {

using benchhost::Clock;
using benchhost::Query;
using benchhost::Seconds;
using benchhost::ToolSeconds;

// size bytes of mixed text and noise.
std::string Data(uint64_t size) {
  static const char* words[] = {"scan ", "engine ", "message ", "entry ", "cabinet ", "window ", "the ", "part\n"};
  std::string out;
  // The margin of 16 covers the last word, at most 8 characters, which may run past size before
  // the text is cut to length.
  out.reserve(size + 16);
  // Always starts from 1, so a given size produces the same bytes in each run and results can be
  // compared.
  uint32_t x = 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    if ((x >> 28) == 0)
      out.push_back(static_cast<char>(x >> 8));
    else
      out += words[(x >> 16) & 7];
  }
  out.resize(size);
  return out;
}

// Encodes 57 bytes to a line, which makes 76 characters. As 57 is a multiple of 3, padding can
// occur only on the last line. The line end is the caller's choice: CRLF for the mail, LF for the
// file that base64 reads.
std::string Base64Lines(const std::string& data, const char* eol) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // 78 is a full line with CRLF, and 80 leaves room for a last partial line. For 100 bytes this
  // reserves 158, and 140 are used.
  out.reserve(data.size() / 57 * 78 + 80);
  for (size_t i = 0; i < data.size(); i += 57) {
    size_t end = i + 57 < data.size() ? i + 57 : data.size();
    for (size_t k = i; k < end; k += 3) {
      // Packs up to three bytes into 24 bits and cuts them into four groups of six. "Ma" gives
      // 0x4D6100, the groups 19, 22 and 4, and so "TWE=". The cast keeps bytes from 0x80 up from
      // being sign-extended into the other groups.
      uint32_t v = static_cast<uint8_t>(data[k]) << 16;
      size_t n = end - k < 3 ? end - k : 3;
      if (n > 1) v |= static_cast<uint8_t>(data[k + 1]) << 8;
      if (n > 2) v |= static_cast<uint8_t>(data[k + 2]);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    out += eol;
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk only then.
  return fclose(f) == 0 && ok;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

// Seconds to open the object with the class and extract its first entry with at least
// minBytes bytes, or -1; *bytes gets the entry's size.
double Decode(DecoderFactory factory, const std::string& object, int64_t minBytes, int64_t* bytes) {
  ZdContext ctx{};
  DecoderClass* cls = factory(&ctx);
  DecoderBudget budget;
  DecoderBudgetInit(&budget, &ctx);
  DecoderHost host{&budget, Query};
  EngineStream* s = MemStream::CreateFromBytes(&ctx, object.data(), object.size(), "object", 7);
  if (!cls || !s) return -1;
  DecoderPair pair{nullptr, nullptr};
  double t = -1;
  Clock::time_point a = Clock::now();
  if (cls->Open(cls->self, s, "object", &pair, &host) == 0) {
    // Entries below minBytes are passed over, such as the short text part that precedes the
    // attachment in the mail. Their extraction is part of the measured time. The loop ends once t
    // is set.
    for (int32_t k = ContainerFirst(pair.container); k == 1 && t < 0; k = ContainerNext(pair.container)) {
      EngineStream* e = ContainerOpenStream(pair.container);
      if (!e) break;
      *bytes = StreamSeek(e, 0, ZD_SEEK_END);
      StreamRelease(e);
      // *bytes is written for each entry opened, so when none is large enough it holds the size of
      // the last one while the result stays -1.
      if (*bytes >= minBytes) t = Seconds(a, Clock::now());
    }
    ContainerRelease(pair.container);
  }
  StreamRelease(s);
  cls->Release(cls->self);
  return t;
}

// A tool time that is not positive drops the ratio and a negative byte count drops the size, which
// is how the rows for the tools themselves are printed with -1.
void Row(const char* what, double t, double mib, double tool, int64_t bytes) {
  printf("%-30s: %8.3f s  %8.1f MiB/s", what, t, mib / t);
  if (tool > 0) printf("  ratio %.2f", tool / t);
  if (bytes >= 0) printf("  (%lld bytes)", static_cast<long long>(bytes));
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 64;
  // 0, text that is not a number and sizes above 512 give the default of 64; nothing is clamped to
  // the limit.
  if (mib == 0 || mib > 512) mib = 64;
  const char* tmp = getenv("QNZ_TEST_TMP");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/formats-bench-" + std::to_string(getpid());
  if (system(("mkdir -p '" + dir + "'").c_str()) != 0) return 1;
  const std::string data = Data(mib << 20);
  const double size = static_cast<double>(mib);
  printf("data: %llu MiB (object in a MemStream, entry into heap chunk buffers; not through kvorn)\n",
         static_cast<unsigned long long>(mib));

  // MIME: one base64 attachment of 76-character lines.
  const std::string encoded = Base64Lines(data, "\r\n");
  // The blank lines end the header blocks and are needed for the parts to be recognised. The
  // encoded text ends with its own CRLF, so the closing "--b--" starts on a new line as a boundary
  // must.
  const std::string mail = "From: bench@example\r\nSubject: attachment\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
                           "body\r\n--b\r\nContent-Type: application/octet-stream; name=data.bin\r\n"
                           "Content-Transfer-Encoding: base64\r\n\r\n" +
                           encoded + "--b--\r\n";
  // The tools get files with the same data: data.b64 for base64, and data.bin for gcab to pack.
  if (!WriteFile(dir + "/data.b64", Base64Lines(data, "\n")) || !WriteFile(dir + "/data.bin", data)) return 1;
  int64_t mimeBytes = -1;
  const double b64Tool = ToolSeconds("base64 -d '" + dir + "/data.b64' > /dev/null");
  // Asking for the full data size as the minimum makes sure the attachment is what gets timed, and
  // that it came out at least complete in length.
  const double mime = Decode(MimeDecoderCreate, mail, static_cast<int64_t>(data.size()), &mimeBytes);
  printf("base64 attachment (%.1f MiB message)\n", static_cast<double>(mail.size()) / (1 << 20));
  Row("  base64 -d > /dev/null", b64Tool, size, -1, -1);
  Row("  MIME decoder", mime, size, b64Tool, mimeBytes);

  // CAB: one MSZIP file.
  const bool cabMade = system(("cd '" + dir + "' && gcab -c -z data.cab data.bin").c_str()) == 0;
  int64_t cabBytes = -1;
  double cab = -1, gcabTool = -1, cabextractTool = -1;
  if (cabMade) {
    const std::string cabinet = ReadFile(dir + "/data.cab");
    // Extracts into the folder g, so this time includes writing the file, whereas cabextract below
    // sends its output to /dev/null. The two ratios are therefore not directly comparable.
    gcabTool = ToolSeconds("cd '" + dir + "' && mkdir -p g && gcab -x -C g data.cab");
    cabextractTool = ToolSeconds("cd '" + dir + "' && cabextract -q -p data.cab > /dev/null");
    cab = Decode(CabDecoderCreate, cabinet, static_cast<int64_t>(data.size()), &cabBytes);
    printf("MSZIP cabinet (%.1f MiB)\n", static_cast<double>(cabinet.size()) / (1 << 20));
    Row("  gcab -x", gcabTool, size, -1, -1);
    Row("  cabextract -p > /dev/null", cabextractTool, size, -1, -1);
    Row("  CAB decoder (vs gcab)", cab, size, gcabTool, cabBytes);
    // The same decoder run as in the row above, set against the other tool; the size is left out
    // as it was just printed.
    Row("  CAB decoder (vs cabextract)", cab, size, cabextractTool, -1);
  } else {
    printf("MSZIP cabinet: gcab is missing\n");
  }
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
  return mime > 0 && (!cabMade || cab > 0) ? 0 : 1;
}
