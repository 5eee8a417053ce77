// krtasm: assembles and disassembles detection programs and builds the library module krt.xlm.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "krtasm_lib.h"

// A command-line front end that reads the whole input file, runs the library call chosen by the
// verb, and writes either an output file or text on stdout. Exit codes are 0 for success, 1 for a
// failed read, write or conversion, and 2 for wrong usage.
static int Usage() {
  fprintf(stderr,
          "usage: krtasm asm IN.s OUT.uv         program text to a program image\n"
          "       krtasm body IN.s OUT.bin       program text to bare body bytes\n"
          "       krtasm module IN.s OUT.xlm     module text to a scrambled krt.xlm\n"
          "       krtasm module-plain IN.s OUT   module text to a plain module image\n"
          "       krtasm disasm IN.uv            program image to text (stdout)\n"
          "       krtasm disasm-module IN.xlm    scrambled krt.xlm to text (stdout)\n");
  return 2;
}

static bool ReadAll(const char* path, std::string* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *out = s.str();
  return true;
}

static bool WriteAll(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  // If the open failed, the stream is already in a failed state, so this write does nothing and
  // the function returns false.
  f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
  return (bool)f;
}

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string verb = argv[1], input, error, text;
  if (!ReadAll(argv[2], &input)) {
    fprintf(stderr, "krtasm: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> out;
  int rc;
  if (verb == "asm" || verb == "body" || verb == "module" || verb == "module-plain") {
    if (argc != 4) return Usage();
    if (verb == "asm") rc = KrtAsmProgram(input, &out, &error);
    else if (verb == "body") rc = KrtAsmBody(input, &out, &error);
    else rc = KrtAsmModule(input, &out, &error);
    // Only "module" scrambles; "module-plain" writes the same image as assembled.
    if (rc == 0 && verb == "module") KrtAsmScramble(&out);
    // The output file is opened only after assembly succeeds, so an error in the source leaves an
    // existing file as it was.
    if (rc == 0 && !WriteAll(argv[3], out)) {
      fprintf(stderr, "krtasm: cannot write %s\n", argv[3]);
      return 1;
    }
  } else if (verb == "disasm" || verb == "disasm-module") {
    std::vector<uint8_t> bytes(input.begin(), input.end());
    if (verb == "disasm") {
      rc = KrtDisasmProgram(bytes.data(), bytes.size(), &text, &error);
    } else {
      // Scrambling is its own inverse, so this recovers the plain image, whose magic
      // KrtDisasmModule checks.
      KrtAsmScramble(&bytes);
      rc = KrtDisasmModule(bytes.data(), bytes.size(), &text, &error);
    }
    if (rc == 0) fputs(text.c_str(), stdout);
  } else {
    return Usage();
  }
  if (rc != 0) {
    fprintf(stderr, "krtasm: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
