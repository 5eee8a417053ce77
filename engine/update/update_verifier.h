// The signed trailer of catalogs and packages: the RSA check over a SHA-256 digest against
// the built-in public key, the key blob reader and the clock the update records with.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"
#include "update/big_number.h"
#include "update/sha256.h"
#include "update/update_limits.h"

struct EngineStream;

// The built-in key blob (update_key.cpp).
extern const uint8_t kUpdatePublicKey[UPD_KEY_BLOB_SIZE];

struct SigKey {
  uint32_t bits;  // the blob's modulus size
  BigNum* modulus;
  BigNum* exponent;
};

// Parses a key blob; 0, or -1 with ZD_E_VERIFY_KEY (short, wrong tag, empty number).
int32_t SigKeyLoad(ZdContext* ctx, const uint8_t* blob, size_t length, SigKey* key);
void SigKeyFree(SigKey* key);

// The RSA public operation on signature and the block check: 0 with the 32-byte payload,
// or -1 with ZD_E_VERIFY_SIGNATURE (too long, not below the modulus, malformed block,
// payload not 32 bytes) or ZD_E_VERIFY_SETUP.
int32_t RsaPublicDecryptPadded(ZdContext* ctx, const SigKey* key, const uint8_t* signature, size_t length,
                               uint8_t digest[UPD_DIGEST_SIZE]);

// Reads up to n content bytes; answers the count (0 or less: failed).
typedef int32_t (*VerifyReadFn)(void* user, void* buffer, int32_t n);

struct UpdateVerifier {
  ZdContext* ctx;
  SigKey key;
  uint8_t expected[UPD_DIGEST_SIZE];
  Sha256State sha;

  // Against the built-in key. Null with ZD_E_VERIFY_KEY, ZD_E_VERIFY_SIGNATURE or
  // ZD_E_VERIFY_SETUP.
  static UpdateVerifier* Create(ZdContext* ctx, const uint8_t* signature, size_t length);
  // The same against the given key blob (tests and the signing tool's self-check).
  static UpdateVerifier* CreateForKey(ZdContext* ctx, const uint8_t* blob, size_t blobLength,
                                      const uint8_t* signature, size_t length);
  // Hashes length content bytes read in pieces of UPD_VERIFY_PIECE: 0, or -1 with
  // ZD_E_VERIFY_SETUP (a read failed) or ZD_E_VERIFY_DIGEST.
  static int32_t Check(UpdateVerifier* verifier, VerifyReadFn read, void* user, uint64_t length);
  static void Destroy(UpdateVerifier* verifier);  // ignores null
};

void SigVerifyBegin(UpdateVerifier* verifier);
void SigVerifyUpdate(UpdateVerifier* verifier, const void* bytes, size_t length);
// 0 when the digest equals the signed one, else -1 with ZD_E_VERIFY_DIGEST.
int32_t SigVerifyFinal(UpdateVerifier* verifier);

// Checks the stream's trailer against the built-in key; on success cuts the stream to its
// content and answers 0. Otherwise -1, the stream untouched: ZD_E_MODULE_REJECTED for a
// short stream, another magic or a signature length beyond the content, else the
// verifier's error. A signature length above UPD_SIGNATURE_MAX is refused before any of
// it is read.
int32_t PackageVerifyTrailer(ZdContext* ctx, EngineStream* stream);
// The same against another key blob (tests).
int32_t PackageVerifyTrailerWithKey(ZdContext* ctx, EngineStream* stream, const uint8_t* blob, size_t blobLength);

// Current UTC time, whole seconds since 1970-01-01.
uint32_t GetUnixTime(void);
