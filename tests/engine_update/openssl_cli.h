// Test helpers around the openssl command line, the independent reference for SHA-256 and
// the raw RSA private operation: temporary files, digests and raw signatures.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace updtest {

inline std::string TempDir() {
  const char* base = getenv("QNZ_TEST_TMP");
  std::string dir = std::string(base ? base : "/tmp") + "/engine_update." + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  if (system(cmd.c_str()) != 0) return "/tmp";
  return dir;
}

inline std::string SourceDir() {
  const char* s = getenv("QNZ_SOURCE_DIR");
  return s ? s : ".";
}

// The development signing key of the project.
inline std::string DevKeyPem() { return SourceDir() + "/tools/krtpkg/dev/dev_private.pem"; }
inline std::string DevKeyText() { return SourceDir() + "/tools/krtpkg/dev/dev_private.key"; }

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

// Runs a shell command; its standard output, or "" with *ok false.
inline std::string Run(const std::string& cmd, bool* ok = nullptr) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (ok) *ok = false;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (ok) *ok = rc == 0;
  return out;
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

// SHA-256 of bytes by `openssl dgst`.
inline std::vector<uint8_t> OpensslSha256(const std::string& dir, const std::vector<uint8_t>& bytes) {
  std::string in = dir + "/dgst.in";
  WriteFile(in, bytes);
  std::string out = Run("openssl dgst -sha256 -r '" + in + "' 2>/dev/null");
  return FromHex(out.substr(0, 64));
}

// The raw private operation on a block of exactly the key's size.
inline std::vector<uint8_t> OpensslRawSign(const std::string& dir, const std::string& pem,
                                           const std::vector<uint8_t>& block) {
  std::string in = dir + "/sign.in", out = dir + "/sign.out";
  WriteFile(in, block);
  unlink(out.c_str());
  Run("openssl rsautl -sign -raw -inkey '" + pem + "' -in '" + in + "' -out '" + out + "' 2>/dev/null");
  return ReadFile(out);
}

// 00 00 01, ffRun bytes 0xFF, 00, payload; padded in front of the FF run to k bytes when
// ffRun is negative.
inline std::vector<uint8_t> SignatureBlock(const std::vector<uint8_t>& payload, int ffRun = -1, size_t k = 128) {
  std::vector<uint8_t> b = {0, 0, 1};
  size_t ff = ffRun >= 0 ? (size_t)ffRun : k - 4 - payload.size();
  b.insert(b.end(), ff, 0xFF);
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// content, signature, u32 length, "OQWN".
inline std::vector<uint8_t> WithTrailer(std::vector<uint8_t> content, const std::vector<uint8_t>& sig) {
  content.insert(content.end(), sig.begin(), sig.end());
  uint32_t s = (uint32_t)sig.size();
  for (int i = 0; i < 4; ++i) content.push_back((uint8_t)(s >> (8 * i)));
  for (char c : std::string("OQWN")) content.push_back((uint8_t)c);
  return content;
}

}  // namespace updtest
