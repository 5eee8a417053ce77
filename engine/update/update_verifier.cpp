// The trailer check: key blob, RSA public operation with the signature block check, the
// digest of the content, and cutting the stream to its content.
#include "update/update_verifier.h"

#include <string.h>

#include "base/engine_stream.h"
#include "base/zd_files.h"
#include "base/zd_text.h"
#include "qnzplat/systime.h"
#include "support/byte_order.h"

namespace {

// One "tag, length, big-endian bytes" number of a blob at *at.
BigNum* ReadKeyNumber(ZdContext* ctx, const uint8_t* blob, size_t length, size_t* at) {
  // A number starts with a 2-byte tag and a 2-byte length, both little-endian. The built-in blob's
  // size follows: 4 bytes in front, 4 + 128 for the modulus and 4 + 4 for the exponent make 144.
  if ((uint64_t)*at + 4 > length || LoadLe16(blob + *at) != UPD_KEY_NUMBER_TAG) return nullptr;
  uint32_t size = LoadLe16(blob + *at + 2);
  *at += 4;
  if (size == 0 || size > UPD_KEY_NUMBER_MAX || (uint64_t)*at + size > length) return nullptr;
  // A digit holds 16 bits, so 128 bytes need 64 digits and get 65. An odd size is rounded up
  // first.
  BigNum* n = BigCreate(ctx, (size + 1) / 2 + 1);
  if (!n) return nullptr;
  if (BigFromBytes(ctx, n, blob + *at, size) != 0) {
    BigFree(n);
    return nullptr;
  }
  *at += size;
  return n;
}

}  // namespace

int32_t SigKeyLoad(ZdContext* ctx, const uint8_t* blob, size_t length, SigKey* key) {
  // Cleared first so that the fail path frees just what this call created. A key that still holds
  // numbers would lose them here.
  memset(key, 0, sizeof *key);
  size_t at = 4;
  if (length < 4 || LoadLe16(blob) != UPD_KEY_TAG) goto fail;
  key->bits = LoadLe16(blob + 2);
  key->modulus = ReadKeyNumber(ctx, blob, length, &at);
  if (!key->modulus) goto fail;
  key->exponent = ReadKeyNumber(ctx, blob, length, &at);
  if (!key->exponent) goto fail;
  // The block is k bytes of the modulus size; a modulus of another size cannot sign it.
  if (key->bits == 0 || key->bits > UPD_KEY_NUMBER_MAX * 8 || BigBitLength(key->modulus) > key->bits || key->modulus->used == 0) goto fail;
  return 0;
fail:
  SigKeyFree(key);
  ZdSetError(ctx, ZD_E_VERIFY_KEY);
  return -1;
}

// The pointers become null because a key can be freed twice: SigKeyLoad does it on failure, and
// CreateForKey then calls Destroy on the same verifier.
void SigKeyFree(SigKey* key) {
  BigFree(key->modulus);
  BigFree(key->exponent);
  key->modulus = nullptr;
  key->exponent = nullptr;
}

int32_t RsaPublicDecryptPadded(ZdContext* ctx, const SigKey* key, const uint8_t* signature, size_t length,
                               uint8_t digest[UPD_DIGEST_SIZE]) {
  // A 1024-bit modulus gives k = 128. The recovered block must be k bytes: 0, 0, 1, a run of 0xFF,
  // a 0 and the 32 digest bytes.
  size_t k = ((size_t)key->bits + 7) / 8;
  if (length > k) {
    ZdSetError(ctx, ZD_E_VERIFY_SIGNATURE);
    return -1;
  }
  int32_t rc = -1;
  uint32_t digits = key->modulus->used + 1;
  BigNum* s = BigCreate(ctx, (uint32_t)(length + 1) / 2 + 1);
  BigNum* m = BigCreate(ctx, digits);
  uint8_t* block = static_cast<uint8_t*>(ZdAlloc(ctx, k + 1));
  size_t at = 3;
  if (!s || !m || !block) goto done;
  if (BigFromBytes(ctx, s, signature, length) != 0) goto done;
  // The RSA operation is defined for values below the modulus.
  if (BigCompare(s, key->modulus) >= 0) {
    ZdSetError(ctx, ZD_E_VERIFY_SIGNATURE);
    goto done;
  }
  if (BigModExp(ctx, m, s, key->exponent, key->modulus) != 0 || BigToBytes(ctx, m, block, k) != 0) goto done;
  if (k < 3 || block[0] != 0 || block[1] != 0 || block[2] != 1) {
    ZdSetError(ctx, ZD_E_VERIFY_SIGNATURE);
    goto done;
  }
  while (at < k - 1 && block[at] == 0xFF) ++at;
  // The run has to end exactly where the digest needs it. With k = 128 it fills bytes 3 to 94, at
  // stops at 95, and 128 - 95 - 1 = 32. A longer payload would shorten the run and is refused.
  if (block[at] != 0 || at < 3 + UPD_BLOCK_MIN_FF || k - at - 1 != UPD_DIGEST_SIZE) {
    ZdSetError(ctx, ZD_E_VERIFY_SIGNATURE);
    goto done;
  }
  memcpy(digest, block + at + 1, UPD_DIGEST_SIZE);
  rc = 0;
done:
  BigFree(s);
  BigFree(m);
  ZdFree(block);
  return rc;
}

UpdateVerifier* UpdateVerifier::Create(ZdContext* ctx, const uint8_t* signature, size_t length) {
  return CreateForKey(ctx, kUpdatePublicKey, sizeof kUpdatePublicKey, signature, length);
}

UpdateVerifier* UpdateVerifier::CreateForKey(ZdContext* ctx, const uint8_t* blob, size_t blobLength,
                                             const uint8_t* signature, size_t length) {
  UpdateVerifier* v = static_cast<UpdateVerifier*>(ZdAllocZero(ctx, sizeof(UpdateVerifier)));
  if (!v) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return nullptr;
  }
  v->ctx = ctx;
  // The signature is opened before content is hashed, so a bad key or signature fails early, and
  // expected already holds the signed digest when Check runs.
  if (SigKeyLoad(ctx, blob, blobLength, &v->key) != 0 ||
      RsaPublicDecryptPadded(ctx, &v->key, signature, length, v->expected) != 0) {
    Destroy(v);
    return nullptr;
  }
  SigVerifyBegin(v);
  return v;
}

// CreateForKey has already called this for the first content. Check does not start a new hash, so
// checking a second content with the same verifier needs another call.
void SigVerifyBegin(UpdateVerifier* verifier) { Sha256Init(&verifier->sha); }

void SigVerifyUpdate(UpdateVerifier* verifier, const void* bytes, size_t length) {
  Sha256Update(&verifier->sha, bytes, length);
}

int32_t SigVerifyFinal(UpdateVerifier* verifier) {
  uint8_t digest[UPD_DIGEST_SIZE];
  Sha256Final(&verifier->sha, digest);
  // Every byte is compared; the digest is not secret, so no constant-time need.
  if (memcmp(digest, verifier->expected, UPD_DIGEST_SIZE) == 0) return 0;
  ZdSetError(verifier->ctx, ZD_E_VERIFY_DIGEST);
  return -1;
}

int32_t UpdateVerifier::Check(UpdateVerifier* verifier, VerifyReadFn read, void* user, uint64_t length) {
  uint8_t piece[UPD_VERIFY_PIECE];
  uint64_t left = length;
  // When the reader fills its pieces, 600 bytes are read as 256, 256 and 88; a shorter count just
  // adds rounds. With length 0 nothing is read and the digest of empty content is compared.
  while (left > 0) {
    int32_t want = left < UPD_VERIFY_PIECE ? (int32_t)left : (int32_t)UPD_VERIFY_PIECE;
    int32_t got = read(user, piece, want);
    // A count above want could make left wrap around.
    if (got <= 0 || got > want) {
      ZdSetError(verifier->ctx, ZD_E_VERIFY_SETUP);
      return -1;
    }
    SigVerifyUpdate(verifier, piece, (size_t)got);
    left -= (uint64_t)got;
  }
  return SigVerifyFinal(verifier);
}

void UpdateVerifier::Destroy(UpdateVerifier* verifier) {
  if (!verifier) return;
  SigKeyFree(&verifier->key);
  ZdFree(verifier);
}

namespace {

int32_t StreamPiece(void* user, void* buffer, int32_t n) {
  return StreamRead(static_cast<EngineStream*>(user), buffer, n);
}

int32_t ReadExactly(EngineStream* stream, void* buffer, int32_t n) {
  return StreamReadFull(stream, buffer, n) == n ? 0 : -1;
}

}  // namespace

int32_t PackageVerifyTrailerWithKey(ZdContext* ctx, EngineStream* stream, const uint8_t* blob, size_t blobLength) {
  uint8_t fixed[UPD_TRAILER_FIXED];
  uint8_t signature[UPD_SIGNATURE_MAX];
  int64_t total = StreamSeek(stream, 0, ZD_SEEK_END);
  if (total < 0) return -1;
  if (total < (int64_t)UPD_TRAILER_FIXED) {
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  // The stream holds the content, the signature, the signature's length and the magic, in this
  // order. It is read from the end, because the last 8 bytes tell where the signature begins.
  if (StreamSeek(stream, total - (int64_t)UPD_TRAILER_FIXED, ZD_SEEK_SET) < 0 ||
      ReadExactly(stream, fixed, (int32_t)UPD_TRAILER_FIXED) != 0) {
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  uint64_t sigLength = LoadLe32(fixed);
  if (memcmp(fixed + 4, UPD_TRAILER_MAGIC, 4) != 0 || sigLength > (uint64_t)total - UPD_TRAILER_FIXED) {
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  // No key here signs more than UPD_SIGNATURE_MAX bytes: refuse before reading any of it.
  if (sigLength > UPD_SIGNATURE_MAX) {
    ZdSetError(ctx, ZD_E_VERIFY_SIGNATURE);
    return -1;
  }
  // Cannot be negative, as sigLength was checked against the same difference. A stream of 1136
  // bytes with a 128-byte signature has 1000 bytes of content.
  int64_t content = total - (int64_t)sigLength - (int64_t)UPD_TRAILER_FIXED;
  if (StreamSeek(stream, content, ZD_SEEK_SET) < 0 || ReadExactly(stream, signature, (int32_t)sigLength) != 0) {
    ZdSetError(ctx, ZD_E_MODULE_REJECTED);
    return -1;
  }
  UpdateVerifier* v = UpdateVerifier::CreateForKey(ctx, blob, blobLength, signature, (size_t)sigLength);
  if (!v) return -1;
  int32_t rc = -1;
  if (StreamSeek(stream, 0, ZD_SEEK_SET) < 0) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
  } else if (UpdateVerifier::Check(v, StreamPiece, stream, (uint64_t)content) == 0) {
    // The cut waits for a matching digest. It matters to UpdatePackage, which takes its size from
    // the stream's end and would otherwise read the trailer as one more part.
    rc = StreamSetSize(stream, content);
  }
  UpdateVerifier::Destroy(v);
  if (rc == 0) StreamSeek(stream, 0, ZD_SEEK_SET);
  return rc;
}

int32_t PackageVerifyTrailer(ZdContext* ctx, EngineStream* stream) {
  return PackageVerifyTrailerWithKey(ctx, stream, kUpdatePublicKey, sizeof kUpdatePublicKey);
}

uint32_t GetUnixTime(void) {
  SYSTEMTIME st;
  FILETIME ft;
  GetSystemTime(&st);
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  // The high half is widened before the shift, so that it lands above the 32 bits of the low half.
  return ZdFileTimeToUnix((uint64_t)ft.dwHighDateTime << 32 | ft.dwLowDateTime);
}
