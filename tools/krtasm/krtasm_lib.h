// The detection-machine assembler and disassembler as a library (used by krtasm and krtsdb).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

// Every function returns 0, or -1 with a message "line N: what" in *error.

// Program text to the bytes of a "UV" program image (header and body).
int KrtAsmProgram(std::string_view text, std::vector<uint8_t>* image, std::string* error);

// Program text to the bare body bytes (no header).
int KrtAsmBody(std::string_view text, std::vector<uint8_t>* body, std::string* error);

// Module text (with .slot and .export lines) to a plain "UVEL" module image.
int KrtAsmModule(std::string_view text, std::vector<uint8_t>* image, std::string* error);

// Combines every byte with the engine's scramble byte; applying it twice restores the bytes.
void KrtAsmScramble(std::vector<uint8_t>* bytes);

// A "UV" program image back to program text that assembles to the same body.
int KrtDisasmProgram(const uint8_t* image, size_t length, std::string* text, std::string* error);

// A bare body back to program text.
int KrtDisasmBody(const uint8_t* body, size_t length, std::string* text, std::string* error);

// A plain module image back to module text.
int KrtDisasmModule(const uint8_t* image, size_t length, std::string* text, std::string* error);
