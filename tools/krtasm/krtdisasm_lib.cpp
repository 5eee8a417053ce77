// The disassembler: program bodies and modules back to the assembler's text form.
#include "krtasm_lib.h"

#include <stdio.h>
#include <string.h>

#include "support/byte_order.h"
#include "vm/vm_limits.h"

namespace {

// Turns program bodies, program images and module images back into assembler text. The image entry
// points check the header, locate the body and hand it to KrtDisasmBody, which walks it from
// offset 0. At each offset Decode proposes one line and a length, and KrtAsmBody must turn that
// line back into the same bytes; otherwise a single byte is written as .byte. Decode may therefore
// mask off operand bits without testing them, because the round trip catches the loss.
std::string R(uint32_t r) { return "r" + std::to_string(r); }
std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%x", v);
  return b;
}
// Quotes and backslashes get a backslash; bytes outside printable ASCII become \x and two hex
// digits. A semicolon is printable but still becomes \x3b, because ';' begins the trailing comment
// in the text form; '#' becomes \x23 in the same way.
std::string Quote(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += (char)c;
    } else if (c >= 0x20 && c < 0x7F && c != ';' && c != '#') {
      s += (char)c;
    } else {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      s += b;
    }
  }
  return s + "\"";
}
std::string HexBytes(const uint8_t* p, size_t n) {
  std::string s = "hex(";
  for (size_t i = 0; i < n; ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s + ")";
}

// Also serves as the test for the three-operand form: nullptr sends Decode on to the other forms.
const char* AluName(uint8_t op) {
  switch (op) {
    case 2: return "sdiv";
    case 33: return "add";
    case 34: return "sub";
    case 35: return "udiv";
    case 36: return "mul";
    case 39: return "and";
    case 40: return "or";
    case 41: return "xor";
    default: return nullptr;
  }
}
const char* UnaryName(uint8_t op) {
  switch (op) {
    case 6: return "neg";
    case 37: return "inc";
    case 38: return "dec";
    case 42: return "not";
    default: return nullptr;
  }
}
// Size codes are not in order of width: 0 is 32 bits, 1 is 8 and 2 is 16. Any other code gives
// nullptr, and Decode then refuses the instruction.
const char* SizeName(uint32_t s) { return s == 0 ? "32" : s == 1 ? "8" : s == 2 ? "16" : nullptr; }

// Text of the instruction at p (its length in *len), or "" when it cannot be shown.
std::string Decode(const uint8_t* p, size_t avail, size_t* len) {
  uint8_t op = p[0];
  // avail is what remains of the body, at least 1. Operand bytes may be read only after need() has
  // covered them, so a cut-off instruction at the end gives "" and no read past the body.
  auto need = [&](size_t n) { return avail >= n; };
  *len = 1;
  if (op == 0) return "halt";
  if (op == 54) return "ret";
  if (const char* n = AluName(op)) {
    if (!need(2)) return "";
    // Bit 0x80 of the second byte selects a 32-bit immediate as the last operand. Bytes 21 81 02
    // 05 00 00 00 give "add r2, r1, 0x5": the destination is in the third byte, the source in the
    // low six bits of the second.
    if (p[1] & 0x80) {
      if (!need(7)) return "";
      *len = 7;
      return std::string(n) + " " + R(p[2]) + ", " + R(p[1] & 0x3F) + ", " + Hex(LoadLe32(p + 3));
    }
    if (!need(4)) return "";
    *len = 4;
    return std::string(n) + " " + R(p[2]) + ", " + R(p[1]) + ", " + R(p[3]);
  }
  if (const char* n = UnaryName(op)) {
    if (!need(3)) return "";
    *len = 3;
    return std::string(n) + " " + R(p[2]) + ", " + R(p[1]);
  }
  switch (op) {
    case 1:
      if (!need(6)) return "";
      *len = 6;
      return "lea " + R(p[1]) + ", " + Hex(LoadLe32(p + 2));
    case 3: {
      // The first need() must stay on the left: it proves that the count at offset 5 can be read
      // before the second one uses it. A count of 3 makes the instruction 10 bytes long.
      if (!need(7) || !need(7 + LoadLe16(p + 5))) return "";
      *len = 7 + LoadLe16(p + 5);
      return "findfa " + Hex(LoadLe16(p + 1)) + ", " + Hex(LoadLe16(p + 3)) + ", " + HexBytes(p + 7, LoadLe16(p + 5));
    }
    case 4:
      if (!need(5)) return "";
      *len = 5;
      return "jmp " + Hex(LoadLe32(p + 1));
    case 5: {
      if (!need(3)) return "";
      uint32_t c = LoadLe16(p + 1);
      // The condition word also picks the form, and 0x2000 is tested before 0x4000: a register
      // target (4 bytes), a 32-bit target (7 bytes) or, with neither bit, a 16-bit target (5
      // bytes). The whole word is printed, so the form bits survive reassembly.
      if (c & 0x2000) {
        if (!need(4)) return "";
        *len = 4;
        return "jcc " + Hex(c) + ", " + R(p[3]);
      }
      if (c & 0x4000) {
        if (!need(7)) return "";
        *len = 7;
        return "jccl " + Hex(c) + ", " + Hex(LoadLe32(p + 3));
      }
      if (!need(5)) return "";
      *len = 5;
      return "jcc " + Hex(c) + ", " + Hex(LoadLe16(p + 3));
    }
    case 7:
    case 45: {
      const char* n = op == 7 ? "test " : "cmp ";
      if (!need(2)) return "";
      // The register mask here is 0x7F, while the immediate forms of mov and the arithmetic
      // instructions use 0x3F.
      if (p[1] & 0x80) {
        if (!need(6)) return "";
        *len = 6;
        return n + R(p[1] & 0x7F) + ", " + Hex(LoadLe32(p + 2));
      }
      if (!need(3)) return "";
      *len = 3;
      return n + R(p[1]) + ", " + R(p[2]);
    }
    case 8: {
      if (!need(7) || !need(7 + (size_t)p[6])) return "";
      *len = 7 + p[6];
      return "match " + Hex(p[1]) + ", " + Hex(LoadLe16(p + 2)) + ", " + Hex(p[4]) + ", " + Hex(p[5]) + ", " +
             Quote(p + 7, p[6]);
    }
    case 9:
      if (!need(3)) return "";
      *len = 3;
      return "alloc " + R(p[1]) + ", " + R(p[2]);
    case 10:
      if (!need(5)) return "";
      *len = 5;
      return "hostcall " + Hex(LoadLe32(p + 1));
    case 11:
    case 30:
    case 47:
    case 48:
      if (!need(2)) return "";
      *len = 2;
      return std::string(op == 11 ? "free " : op == 30 ? "jmpr " : op == 47 ? "push " : "pop ") + R(p[1]);
    case 12: {
      if (!need(7) || !need(7 + LoadLe16(p + 5))) return "";
      *len = 7 + LoadLe16(p + 5);
      return "findfamem " + R(p[1]) + ", " + R(p[2]) + ", " + Hex(LoadLe16(p + 3)) + ", " +
             HexBytes(p + 7, LoadLe16(p + 5));
    }
    case 25:
    case 26: {
      if (!need(3)) return "";
      // k pairs of 16-bit words follow a 9-byte head, so k = 2 gives 17 bytes. The text shows the
      // 32-bit value at offset 5 before the word at offset 3.
      size_t k = p[2], l = 9 + 4 * k;
      if (!need(l)) return "";
      std::string s = std::string(op == 25 ? "crc " : "crcname ") + Hex(p[1]) + ", " + Hex(LoadLe32(p + 5)) + ", " +
                      Hex(LoadLe16(p + 3));
      for (size_t i = 0; i < k; ++i)
        s += ", " + Hex(LoadLe16(p + 9 + 4 * i)) + ":" + Hex(LoadLe16(p + 11 + 4 * i));
      if (op == 26) {
        // The name follows the pairs behind its own length byte at offset l. With k = 2 and a
        // 5-byte name, l grows from 17 to 23.
        if (!need(l + 1) || !need(l + 1 + p[l])) return "";
        s += ", " + Quote(p + l + 1, p[l]);
        l += 1 + p[l];
      }
      *len = l;
      return s;
    }
    case 29:
      if (!need(2)) return "";
      if (p[1] & 0x80) {
        if (!need(6)) return "";
        *len = 6;
        return "mov " + R(p[1] & 0x3F) + ", " + Hex(LoadLe32(p + 2));
      }
      if (!need(3)) return "";
      *len = 3;
      return "mov " + R(p[1]) + ", " + R(p[2]);
    case 31: {
      if (!need(2)) return "";
      const char* sz = SizeName(p[1] & 0x7F);
      if (!sz) return "";
      if (p[1] & 0x80) {
        // The immediate takes as many bytes as the store writes, after a 3-byte head. A second
        // byte of 0x82 means size code 2, so l is 5 and the value is the word at offset 3.
        size_t l = (p[1] & 0x7F) == 0 ? 7 : (p[1] & 0x7F) == 1 ? 4 : 5;
        if (!need(l)) return "";
        *len = l;
        uint32_t v = l == 7 ? LoadLe32(p + 3) : l == 4 ? p[3] : LoadLe16(p + 3);
        return std::string("store") + sz + " " + R(p[2]) + ", " + Hex(v);
      }
      if (!need(4)) return "";
      *len = 4;
      return std::string("store") + sz + " " + R(p[2]) + ", " + R(p[3]);
    }
    case 32: {
      if (!need(4)) return "";
      // No mask is applied, so a size byte with 0x80 set finds no name and the instruction is
      // refused.
      const char* sz = SizeName(p[1]);
      if (!sz) return "";
      *len = 4;
      return std::string("load") + sz + " " + R(p[3]) + ", " + R(p[2]);
    }
    case 43:
    case 44: {
      if (!need(4)) return "";
      *len = 4;
      std::string n = op == 43 ? "shl " : "shr ";
      // With 0x80 set the shift count is the literal fourth byte; otherwise that byte names a
      // register.
      if (p[1] & 0x80) return n + R(p[2]) + ", " + R(p[1] & 0x7F) + ", " + Hex(p[3]);
      return n + R(p[2]) + ", " + R(p[1]) + ", " + R(p[3]);
    }
    case 46:
      if (!need(3)) return "";
      *len = 3;
      return "jmp16 " + Hex(LoadLe16(p + 1));
    case 49:
    case 50: {
      if (!need(3)) return "";
      const char* sz = SizeName(p[1] & 0x7F);
      if (!sz) return "";
      *len = 3;
      return std::string(op == 49 ? "read" : "write") + sz + ((p[1] & 0x80) ? "be " : " ") + R(p[2]);
    }
    case 51:
    case 52:
      if (!need(4)) return "";
      *len = 4;
      // Operands are printed in the reverse of their byte order.
      return std::string(op == 51 ? "readblk " : "writeblk ") + R(p[3]) + ", " + R(p[2]) + ", " + R(p[1]);
    case 53: {
      if (!need(2)) return "";
      uint8_t mode = p[1];
      // The mode bits are tested in the order 0x80, 0x20, 0x40, and the first one set decides the
      // form and length. With none set, a 16-bit target follows.
      if (mode & 0x80) {
        if (!need(6)) return "";
        *len = 6;
        return "callm " + Hex(LoadLe16(p + 2)) + ", " + Hex(LoadLe16(p + 4));
      }
      if (mode & 0x20) {
        if (!need(3)) return "";
        *len = 3;
        return "callr " + R(p[2]);
      }
      if (mode & 0x40) {
        if (!need(6)) return "";
        *len = 6;
        return "call " + Hex(LoadLe32(p + 2));
      }
      if (!need(4)) return "";
      *len = 4;
      return "call16 " + Hex(LoadLe16(p + 2));
    }
    default:
      return "";
  }
}

}  // namespace

// Replaces *text and always returns 0, since bytes that cannot be decoded still appear as data.
int KrtDisasmBody(const uint8_t* body, size_t length, std::string* text, std::string*) {
  text->clear();
  size_t at = 0;
  while (at < length) {
    size_t len = 0;
    std::string line = Decode(body + at, length - at, &len);
    // Only text that assembles back to the very same bytes is shown; anything else
    // (bytes the machine would refuse, unused operand bits) stays as data.
    if (!line.empty()) {
      std::vector<uint8_t> again;
      std::string ignored;
      // The size test must precede memcmp, which reads len bytes from again. The assembler's
      // message is dropped because a refusal only means that the byte is shown as data.
      if (KrtAsmBody(line, &again, &ignored) < 0 || again.size() != len ||
          memcmp(again.data(), body + at, len) != 0)
        line.clear();
    }
    char where[24];
    snprintf(where, sizeof where, "%6zu: ", at);
    if (line.empty()) {
      // Only one byte is consumed, so decoding is tried again at the next offset. A body ending in
      // 05 00 is too short for a jcc: it gives ".byte 0x5", and then 00 is tried as halt.
      line = ".byte " + Hex(body[at]);
      len = 1;
    }
    *text += std::string("    ") + line + "    ; " + where + "\n";
    at += len;
  }
  return 0;
}

int KrtDisasmProgram(const uint8_t* image, size_t length, std::string* text, std::string* error) {
  if (length < VM_PROGRAM_HEADER_MIN || LoadLe16(image) != VM_PROGRAM_MAGIC) {
    *error = "not a program image";
    return -1;
  }
  // The body length is the sum of the words at offsets 2 and 6: 100 and 20 give 120 bytes. The
  // header length at offset 4 says where the body starts.
  uint64_t h = LoadLe16(image + 4), body = (uint64_t)LoadLe16(image + 2) + LoadLe16(image + 6);
  if (h + body > length || h < VM_PROGRAM_HEADER_MIN) {
    *error = "program image shorter than its header and body";
    return -1;
  }
  return KrtDisasmBody(image + h, (size_t)body, text, error);
}

int KrtDisasmModule(const uint8_t* image, size_t length, std::string* text, std::string* error) {
  if (length < VM_MODULE_HEADER || memcmp(image, VM_MODULE_MAGIC, 4) != 0) {
    *error = "not a module image";
    return -1;
  }
  // These are the code offset, code length and export count, widened to 64 bits so the sums below
  // cannot wrap. In 32 bits a count of 0x40000000 would make (n + 9) * 4 come out as 36 and pass.
  uint64_t c = LoadLe32(image + 24), l = LoadLe32(image + 28), n = LoadLe32(image + 32);
  // The nine header words and the export table must end at or before the code.
  if (c + l > length || (n + 9) * 4 > c) {
    *error = "module header out of its image";
    return -1;
  }
  std::string code;
  // The code goes to its own string because KrtDisasmBody clears its output, which would erase the
  // .slot and .export lines.
  if (KrtDisasmBody(image + c, (size_t)l, &code, error) < 0) return -1;
  *text = ".slot " + std::to_string(LoadLe32(image + 20)) + "\n";
  for (uint64_t i = 0; i < n; ++i) {
    // An absent export still gets a line, "-", so that later exports keep their places in the
    // table.
    uint32_t e = LoadLe32(image + VM_MODULE_HEADER + 4 * i);
    *text += ".export " + (e == VM_EXPORT_ABSENT ? std::string("-") : Hex(e)) + "\n";
  }
  *text += code;
  return 0;
}
