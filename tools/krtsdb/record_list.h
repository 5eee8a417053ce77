// The readable record list of krtsdb: parsed into record bodies, and printed back from them.
#pragma once
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

struct ListedRecord {
  uint32_t key;
  std::vector<uint8_t> body;
  int line;  // where the record starts in the list
};

// Turns program text into a program image; null when inline assembly is not available.
typedef int (*AssembleFn)(std::string_view text, std::vector<uint8_t>* image, std::string* error);

// Parses the whole list. Program files are looked up relative to baseDir. 0, or -1 with
// "line N: what" in *error.
int ParseRecordList(std::string_view text, const std::string& baseDir, AssembleFn assemble,
                    std::vector<ListedRecord>* records, std::string* error);

// One record in the list form (programs as hex), so that a listing can be built again.
std::string FormatRecord(uint32_t key, const uint8_t* body, uint32_t length);
