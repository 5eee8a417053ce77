// Builders of the test material for the message and package decoders: transfer encodings,
// MMS binary PDUs and SIS packages.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace fmttest {

// base64 in lines of lineLength characters (0: one line), each ended by eol.
std::string Base64(const std::string& data, size_t lineLength = 76, const std::string& eol = "\r\n");
// Quoted-printable with soft breaks at 76 characters; "\n" in data becomes a hard break.
std::string Qp(const std::string& data);
// A uuencoded body: begin line, data lines, the zero-count line, then tail (normally "end\n").
std::string Uu(const std::string& data, const std::string& tail = "end\n", const std::string& mode = "644");

// WSP encodings.
std::string Uintvar(uint64_t v);
std::string Text(const std::string& s);  // text-string with its zero
// One multipart entry: the media type bytes, extra header bytes, data.
std::string MmsEntry(const std::string& mediaType, const std::string& headers, const std::string& data);
// A retrieve-conf style PDU: Message-Type, Transaction-Id, MMS-Version, Content-Type
// multipart.related with Type and Start parameters, the entry count and the entries.
std::string MmsPdu(const std::vector<std::string>& entries, uint64_t count = ~0ull,
                   const std::string& extraFields = "");

// A SIS package.
struct SisFile {
  std::string name;                   // destination name
  std::vector<std::string> variants;  // one for a simple file, L for a multi-language one
  bool multi = false;
};
struct SisRecord {  // a non-file record (types 2..6) as raw bytes, or a file
  bool isFile = true;
  SisFile file;
  std::string raw;
};
// release6 selects UID2 and record sizes; compressed stores zlib streams; utf16 names.
std::string Sis(const std::vector<SisRecord>& records, uint16_t languages, bool release6, bool compressed,
                bool utf16 = false, int32_t recordCount = -1);

// A one-folder cabinet assembled by hand, for compression types no Debian tool makes.
// method 0 stores the files; 3 is LZX (window 2^21) holding them in one uncompressed LZX
// block (at most 32768 bytes in all: one frame, one data block).
struct CabItem {
  std::string name;
  std::string data;
};
std::string BuildCab(const std::vector<CabItem>& files, uint16_t method);

}  // namespace fmttest
