// The readable token list krt.asd is built from: parsing and building.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

struct AsdSourceToken {
  uint16_t score;
  std::string bytes;
};

// Lines "SCORE TOKEN": SCORE a whole number 0..65535 or a probability with a dot (0.0..1.0),
// one space or tab, then the token to the end of the line (CR dropped), with "\\" and
// "\xHH" escapes. Blank lines and lines starting with '#' are skipped. Tokens are 4 to 255
// bytes. 0, or -1 with the 1-based line number and a reason.
int32_t AsdSourceParse(const char* text, size_t length, std::vector<AsdSourceToken>* out, uint32_t* errorLine,
                       std::string* reason);
// The krt.asd file of the tokens, in list order.
std::vector<uint8_t> AsdSourceBuild(const std::vector<AsdSourceToken>& tokens);
