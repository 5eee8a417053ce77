// krtpkg's building blocks: package and delta writers, the key file, signing.
#include "krtpkg_lib.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "krt_constants.h"
#include "store/store_limits.h"
#include "support/byte_order.h"
#include "update/big_number.h"
#include "update/sha256.h"
#include "update/update_limits.h"

// Builds update packages and scrambled deltas in memory, loads a signing key from a text file, and
// signs content with it. KrtPkgLoadKey fills the key that KrtPkgKeyBlob and KrtPkgSign use, and
// KrtPkgAppendTrailer adds a signature to finished content. The functions that can fail return -1
// with a message in *error.
KrtBytes KrtPkgBuildPackage(const std::vector<KrtPkgPart>& parts) {
  KrtBytes out(UPD_PACKAGE_MAGIC, UPD_PACKAGE_MAGIC + UPD_PACKAGE_MAGIC_SIZE);
  for (const KrtPkgPart& p : parts) {
    std::string head = "ContentLength: " + std::to_string(p.body.size()) + "\r\nX-Name: " + p.name +
                       "\r\nX-Version: " + p.version + "\r\n";
    if (!p.needXlm.empty()) head += "X-NeedXLM: " + p.needXlm + "\r\n";
    head += "\r\n";
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), p.body.begin(), p.body.end());
  }
  return out;
}

int KrtPkgBuildDelta(const std::vector<KrtDeltaOp>& ops, bool endMark, KrtBytes* out, std::string* error) {
  KrtBytes plain;
  uint8_t word[4];
  for (const KrtDeltaOp& op : ops) {
    uint32_t length = op.op == UPD_DELTA_OP_ADD ? (uint32_t)op.data.size() : 0;
    // The limit is checked before the size is narrowed to the record's 16-bit length field.
    if (op.op == UPD_DELTA_OP_ADD && op.data.size() > SDB_MAX_IO_OFFSET) {
      *error = "record " + std::to_string(op.id) + " is longer than " + std::to_string(SDB_MAX_IO_OFFSET) + " bytes";
      return -1;
    }
    // Each record starts with length, op and id, 7 bytes in all. An add is followed by its data; a
    // range delete stores length 0 yet carries 4 more bytes for the last id, making 11.
    StoreLe16(word, (uint16_t)length);
    plain.insert(plain.end(), word, word + 2);
    plain.push_back((uint8_t)op.op);
    StoreLe32(word, op.id);
    plain.insert(plain.end(), word, word + 4);
    if (op.op == UPD_DELTA_OP_ADD) plain.insert(plain.end(), op.data.begin(), op.data.end());
    if (op.op == UPD_DELTA_OP_DELETE_RANGE) {
      StoreLe32(word, op.lastId);
      plain.insert(plain.end(), word, word + 4);
    }
  }
  // The end mark is 0xFFFF where the next record's length would stand.
  if (endMark) {
    plain.push_back(0xFF);
    plain.push_back(0xFF);
  }
  // Scrambling comes last, so it covers the lengths and the end mark as well as the data.
  for (uint8_t& b : plain) b ^= (uint8_t)KRT_SCRAMBLE_BYTE;
  *out = std::move(plain);
  return 0;
}

namespace {

bool ParseHex(const std::string& text, KrtBytes* out) {
  // An odd digit count gets a leading zero so that the pairs line up: "10001" becomes 01 00 01.
  std::string hex = text.size() % 2 ? "0" + text : text;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned v = 0;
    if (sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
    out->push_back((uint8_t)v);
  }
  while (!out->empty() && (*out)[0] == 0) out->erase(out->begin());
  // Leading zero bytes are gone by now, so a value of zero is empty and counts as a failure.
  return !out->empty();
}

BigNum* Make(ZdContext* ctx, const KrtBytes& bytes) {
  // The requested size is one unit per two bytes, rounded up, plus one: 256 bytes ask for 129.
  BigNum* n = BigCreate(ctx, (uint32_t)(bytes.size() + 1) / 2 + 1);
  if (n && BigFromBytes(ctx, n, bytes.data(), bytes.size()) != 0) {
    BigFree(n);
    return nullptr;
  }
  return n;
}

}  // namespace

int KrtPkgLoadKey(const std::string& path, KrtSignKey* key, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return -1;
  }
  *key = KrtSignKey{};
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The name is not trimmed, so "n =" matches no field and the line is ignored. If a name
    // repeats, the last value wins.
    std::string name = line.substr(0, eq), value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    KrtBytes* target = name == "n" ? &key->modulus : name == "e" ? &key->exponent : name == "d" ? &key->secret : nullptr;
    if (target && !ParseHex(value, target)) {
      *error = path + ": bad hexadecimal for " + name;
      return -1;
    }
  }
  if (key->modulus.empty() || key->exponent.empty() || key->secret.empty()) {
    *error = path + ": needs n=, e= and d=";
    return -1;
  }
  if (key->modulus.size() > UPD_SIGNATURE_MAX) {
    *error = path + ": modulus longer than the engine checks";
    return -1;
  }
  return 0;
}

KrtBytes KrtPkgKeyBlob(const KrtSignKey& key) {
  KrtBytes blob(8);
  StoreLe16(&blob[0], UPD_KEY_TAG);
  StoreLe16(&blob[2], (uint16_t)(key.modulus.size() * 8));
  StoreLe16(&blob[4], UPD_KEY_NUMBER_TAG);
  StoreLe16(&blob[6], (uint16_t)key.modulus.size());
  blob.insert(blob.end(), key.modulus.begin(), key.modulus.end());
  // The exponent is padded in front to at least four bytes: 01 00 01 is stored as 00 01 00 01.
  KrtBytes e = key.exponent;
  while (e.size() < 4) e.insert(e.begin(), 0);
  uint8_t head[4];
  StoreLe16(head, UPD_KEY_NUMBER_TAG);
  StoreLe16(head + 2, (uint16_t)e.size());
  blob.insert(blob.end(), head, head + 4);
  blob.insert(blob.end(), e.begin(), e.end());
  return blob;
}

int KrtPkgSign(const KrtSignKey& key, const KrtBytes& content, KrtBytes* signature, std::string* error) {
  size_t k = key.modulus.size();
  if (k < 3 + UPD_BLOCK_MIN_FF + 1 + UPD_DIGEST_SIZE) {
    *error = "modulus too short for the signature block";
    return -1;
  }
  // The block is 00 00 01, a run of FF, 00, then the digest. With a 256-byte modulus and a 32-byte
  // digest, the separator is at index 223 and 220 bytes of FF remain. A loaded modulus has a
  // nonzero first byte, so the leading zeros keep the block below it.
  KrtBytes block(k, 0xFF);
  block[0] = 0;
  block[1] = 0;
  block[2] = 1;
  block[k - UPD_DIGEST_SIZE - 1] = 0;
  Sha256State sha;
  Sha256Init(&sha);
  Sha256Update(&sha, content.data(), content.size());
  Sha256Final(&sha, &block[k - UPD_DIGEST_SIZE]);
  ZdContext ctx{0};
  BigNum* m = Make(&ctx, block);
  BigNum* d = Make(&ctx, key.secret);
  BigNum* n = Make(&ctx, key.modulus);
  BigNum* s = BigCreate(&ctx, (uint32_t)(k + 1) / 2 + 1);
  int rc = -1;
  signature->assign(k, 0);
  if (m && d && n && s && BigModExp(&ctx, s, m, d, n) == 0 && BigToBytes(&ctx, s, signature->data(), k) == 0) {
    rc = 0;
  } else {
    char code[32];
    snprintf(code, sizeof code, "0x%x", ctx.error);
    *error = std::string("signing failed (") + code + ")";
  }
  BigFree(m);
  BigFree(d);
  BigFree(n);
  BigFree(s);
  return rc;
}

int KrtPkgAppendTrailer(const KrtSignKey& key, KrtBytes* content, std::string* error) {
  KrtBytes sig;
  // The signature covers the content as it stands before the trailer, so all content must be in
  // place first. If signing fails, the content is unchanged.
  if (KrtPkgSign(key, *content, &sig, error) != 0) return -1;
  content->insert(content->end(), sig.begin(), sig.end());
  uint8_t word[4];
  // Length and magic follow the signature, so a reader can start at the end and step back to it.
  StoreLe32(word, (uint32_t)sig.size());
  content->insert(content->end(), word, word + 4);
  content->insert(content->end(), UPD_TRAILER_MAGIC, UPD_TRAILER_MAGIC + 4);
  return 0;
}
