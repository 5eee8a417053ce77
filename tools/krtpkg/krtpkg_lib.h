// krtpkg's building blocks: update packages, signature-database deltas, signing keys and
// the signed trailer. Development tooling: the private key never reaches a device.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

using KrtBytes = std::vector<uint8_t>;

struct KrtPkgPart {
  std::string name;     // X-Name
  std::string version;  // X-Version
  std::string needXlm;  // X-NeedXLM, omitted when empty
  KrtBytes body;
};

// "KPKG", then each part: ContentLength, X-Name, X-Version[, X-NeedXLM], empty line, body.
KrtBytes KrtPkgBuildPackage(const std::vector<KrtPkgPart>& parts);

struct KrtDeltaOp {
  uint32_t op;  // 1 add, 2 delete, 3 delete range
  uint32_t id;
  uint32_t lastId;
  KrtBytes data;  // add: the record body
};
// The records, then the end mark unless endMark is false; scrambled as a "dru" body.
// -1 with *error when an add is longer than a delta can carry.
int KrtPkgBuildDelta(const std::vector<KrtDeltaOp>& ops, bool endMark, KrtBytes* out, std::string* error);

struct KrtSignKey {
  KrtBytes modulus;   // big-endian, no leading zero bytes
  KrtBytes exponent;  // public
  KrtBytes secret;    // private exponent
};
// The text key file (n=, e=, d= in hexadecimal; "#" comments). 0, or -1 with *error.
int KrtPkgLoadKey(const std::string& path, KrtSignKey* key, std::string* error);
// The key blob of the public half (the form the engine compiles in).
KrtBytes KrtPkgKeyBlob(const KrtSignKey& key);
// The signature of content: the block 00 00 01 FF.. 00 SHA-256(content) raised to the
// private exponent. 0, or -1 with *error.
int KrtPkgSign(const KrtSignKey& key, const KrtBytes& content, KrtBytes* signature, std::string* error);
// content + signature + u32 length + "OQWN".
int KrtPkgAppendTrailer(const KrtSignKey& key, KrtBytes* content, std::string* error);
