// SHA-256, the big-number arithmetic and the signed trailer check, cross-checked against the
// openssl command line (digests and raw RSA signatures made by it).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "openssl_cli.h"
#include "base/engine_stream.h"
#include "update/big_number.h"
#include "update/sha256.h"
#include "update/update_verifier.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Hashes the input through Init, Update and Final in chunks of at most piece bytes, so the same
// digest can be asked for under different splits. Ten bytes with piece 3 go in as 3, 3, 3 and 1.
// An empty input makes no Update call, and piece must not be 0 or the loop would not advance.
Bytes Sha(const Bytes& in, size_t piece) {
  Sha256State st;
  Sha256Init(&st);
  for (size_t at = 0; at < in.size(); at += piece) Sha256Update(&st, in.data() + at, std::min(piece, in.size() - at));
  Bytes d(32);
  Sha256Final(&st, d.data());
  return d;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Sha256, PublishedVectorsAndPieceSizes) {
  struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    // Chunks of 1 and 3 leave a partly filled block between updates, while 1000 hands over each
    // input whole. The 56-byte input with piece 3 takes 18 full chunks and one of 2.
    for (size_t piece : {1u, 3u, 64u, 1000u}) EXPECT_EQ(Sha(Text(c.input), piece), updtest::FromHex(c.digest));
  }
  // A million bytes are exactly 15625 blocks of 64, so the padding has to go into a block of its
  // own. Chunks of 4096 give 244 full ones and a last one of 576.
  Bytes million(1000000, 'a');
  EXPECT_EQ(Sha(million, 4096),
            updtest::FromHex("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"));
}

TEST(Sha256, AgreesWithOpensslAroundBlockEdges) {
  std::string dir = updtest::TempDir();
  std::mt19937 rng(7);
  // Padding takes one 0x80 byte and an 8-byte length, so 55 bytes still end in a single block (55
  // + 1 + 8 = 64) and 56 spill into a second. 119 and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4099u}) {
    Bytes in(n);
    for (auto& b : in) b = (uint8_t)rng();
    Bytes want = updtest::OpensslSha256(dir, in);
    ASSERT_EQ(want.size(), 32u) << "openssl did not run";
    // The chunk size changes with the length, 19 for 55 bytes and 28 for 64, so updates do not
    // line up with the blocks.
    EXPECT_EQ(Sha(in, 1 + n % 37), want) << n;
  }
}

// Random big numbers given as big-endian bytes.
struct Big {
  ZdContext ctx{0};
  // Capacity counts 16-bit digits, not bytes: the default 300 holds 600 bytes, well above the 260
  // used below. The fixture keeps ownership, so a test must not free the result.
  BigNum* Make(const Bytes& b, uint32_t capacity = 300) {
    BigNum* n = BigCreate(&ctx, capacity);
    EXPECT_EQ(BigFromBytes(&ctx, n, b.data(), b.size()), 0);
    made.push_back(n);
    return n;
  }
  // Serves as an output argument. It is owned like the numbers from Make, and the capacity has to
  // be raised for products.
  BigNum* Zero(uint32_t capacity = 300) {
    BigNum* n = BigCreate(&ctx, capacity);
    made.push_back(n);
    return n;
  }
  // Writes exactly k big-endian bytes with zeros on the left, so the expected arrays must be
  // written at full width.
  Bytes Out(const BigNum* n, size_t k) {
    Bytes b(k);
    EXPECT_EQ(BigToBytes(&ctx, n, b.data(), k), 0);
    return b;
  }
  // Runs also when an ASSERT leaves the test early, so the numbers are released on that path too.
  ~Big() {
    for (BigNum* n : made) BigFree(n);
  }
  std::vector<BigNum*> made;
};

TEST(BigNumber, DivisionIdentityOverRandomSizes) {
  std::mt19937 rng(11);
  Big big;
  for (int round = 0; round < 400; ++round) {
    // The divisor may turn out longer than the dividend; the quotient is then 0 and the remainder
    // is the dividend itself.
    Bytes a(1 + rng() % 260), d(1 + rng() % 140);
    for (auto& b : a) b = (uint8_t)rng();
    for (auto& b : d) b = (uint8_t)rng();
    if (round % 5 == 0) d[0] = 0;          // shorter than it looks
    if (round % 7 == 0) d.assign(d.size(), 0xFF);  // all-ones divisor: largest estimates
    BigNum* na = big.Make(a);
    BigNum* nd = big.Make(d);
    // A one-byte divisor whose leading byte was cleared is 0, which BigDivMod refuses, so the
    // round is skipped.
    if (nd->used == 0) continue;
    BigNum* q = big.Zero();
    BigNum* r = big.Zero();
    ASSERT_EQ(BigDivMod(&big.ctx, q, r, na, nd), 0);
    // This bound is needed next to the identity below: q = 0 with r = a would satisfy the identity
    // alone. Both together allow just one pair of q and r.
    EXPECT_LT(BigCompare(r, nd), 0);
    BigNum* qd = big.Zero(600);
    ASSERT_EQ(BigMul(&big.ctx, qd, q, nd), 0);
    BigNum* back = big.Zero(600);
    // Compares q * d with a - r instead of adding r back, which relies on the remainder not
    // exceeding the dividend.
    ASSERT_EQ(BigSub(&big.ctx, back, na, r), 0);
    EXPECT_EQ(BigCompare(qd, back), 0) << "round " << round;
  }
}

TEST(BigNumber, ConversionEdgesAndRefusals) {
  Big big;
  BigNum* odd = big.Make({0x01, 0x02, 0x03});  // the first byte alone is the top digit
  EXPECT_EQ(odd->used, 2u);
  EXPECT_EQ(odd->digit[1], 0x0001);
  EXPECT_EQ(odd->digit[0], 0x0203);
  EXPECT_EQ(big.Out(odd, 5), (Bytes{0, 0, 1, 2, 3}));
  Bytes two(2);
  EXPECT_EQ(BigToBytes(&big.ctx, odd, two.data(), 2), -1);  // does not fit
  // Leading zero digits are not counted in used, so a value of zero has used == 0 however many
  // bytes it came from.
  BigNum* zero = big.Make({0, 0, 0});
  EXPECT_EQ(zero->used, 0u);
  EXPECT_EQ(BigDivMod(&big.ctx, nullptr, big.Zero(), odd, zero), -1);
  // One digit holds two bytes, so three cannot fit. It is created directly because Make expects
  // the conversion to succeed, and is therefore freed by hand.
  BigNum* small = BigCreate(&big.ctx, 1);
  EXPECT_EQ(BigFromBytes(&big.ctx, small, two.data(), 3), -1);  // over capacity
  BigFree(small);
  EXPECT_EQ(BigCreate(&big.ctx, BIG_DIGITS_MAX + 1), nullptr);
  // 0^0 = 1, x^0 = 1, anything mod 1 = 0.
  BigNum* r = big.Zero();
  ASSERT_EQ(BigModExp(&big.ctx, r, odd, zero, big.Make({0x10, 0x01})), 0);
  EXPECT_EQ(big.Out(r, 2), (Bytes{0, 1}));
  // r still holds 1 from the call before, so the result must replace it and leave no digits in
  // use.
  ASSERT_EQ(BigModExp(&big.ctx, r, odd, odd, big.Make({1})), 0);
  EXPECT_EQ(r->used, 0u);
}

TEST(BigNumber, ModExpSmallCases) {
  Big big;
  // 4^13 mod 497 = 445; 2^100 mod 1000000007 = 0x3A323E55
  BigNum* r = big.Zero();
  // The modulus bytes 01 F1 are 256 + 241 = 497. By hand: 4^3 = 64, 4^6 = 120, 4^12 = 484, and 484
  // * 4 = 1936 leaves 445, which is 01 BD.
  ASSERT_EQ(BigModExp(&big.ctx, r, big.Make({4}), big.Make({13}), big.Make({0x01, 0xF1})), 0);
  EXPECT_EQ(big.Out(r, 2), (Bytes{0x01, 0xBD}));
  ASSERT_EQ(BigModExp(&big.ctx, r, big.Make({2}), big.Make({100}), big.Make({0x3B, 0x9A, 0xCA, 0x07})), 0);
  EXPECT_EQ(big.Out(r, 4), (Bytes{0x3A, 0x32, 0x3E, 0x55}));
}

// Trailer checks over memory streams against the built-in (development) key.
class Trailer : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = updtest::TempDir(); }

  // Hashes the content, wraps the digest in a signature block and has openssl sign that raw. The
  // default key is the private half of the built-in one; another pem gives a well-formed signature
  // the engine must refuse.
  Bytes Sign(const Bytes& content, const std::string& pem = updtest::DevKeyPem()) {
    Bytes sig = updtest::OpensslRawSign(dir_, pem, updtest::SignatureBlock(Sha(content, 64)));
    EXPECT_EQ(sig.size(), 128u) << "openssl did not sign";
    return sig;
  }
  // Signs a block as given, so a malformed block can still carry a genuine signature and reach the
  // block rules.
  Bytes SignBlock(const Bytes& block) { return updtest::OpensslRawSign(dir_, updtest::DevKeyPem(), block); }

  // Result, error, and the stream size afterwards.
  struct Outcome {
    int32_t rc;
    uint32_t error;
    int64_t size;
  };
  Outcome Check(const Bytes& whole) {
    ZdContext ctx{0};
    EngineStream* s = MemStream::CreateFromBytes(&ctx, whole.data(), whole.size(), "t", 0);
    // Braced initialisers run left to right, so ctx.error is read after the check has set it. The
    // context is new for each call, which keeps errors of earlier cases out.
    Outcome o{PackageVerifyTrailer(&ctx, s), ctx.error, 0};
    // Seeking to offset 0 from the end returns the current size, which shows whether the trailer
    // was cut off.
    o.size = StreamSeek(s, 0, 2);
    StreamRelease(s);
    return o;
  }
  std::string dir_;
};

TEST_F(Trailer, SignedByOpensslVerifiesAndIsCut) {
  Bytes content = Text("[full]\nFilePath=http://h/\nFileNames=a.pkg\nTotalSize=5\n");
  Outcome o = Check(updtest::WithTrailer(content, Sign(content)));
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.size, (int64_t)content.size());
  // Empty content: the signature signs the digest of no bytes.
  o = Check(updtest::WithTrailer({}, Sign({})));
  EXPECT_EQ(o.rc, 0);
  EXPECT_EQ(o.size, 0);
  // A signature one byte short of k (leading zero dropped) still counts every byte.
  Bytes sig = Sign(content);
  // Dropping the first byte keeps the number unchanged only when that byte is zero, so this part
  // depends on the signature openssl returned.
  if (sig[0] == 0) {
    sig.erase(sig.begin());
    EXPECT_EQ(Check(updtest::WithTrailer(content, sig)).rc, 0);
  }
}

TEST_F(Trailer, RefusedTrailersLeaveTheStreamWhole) {
  Bytes content = Text("KPKG some package bytes");
  Bytes sig = Sign(content);
  Bytes good = updtest::WithTrailer(content, sig);
  Bytes flipped = good;
  flipped[3] ^= 1;
  Bytes sigFlipped = good;
  // The signature follows the content directly, so this offset falls inside its 128 bytes and
  // leaves content, length and magic intact.
  sigFlipped[content.size() + 60] ^= 0x40;
  Bytes badMagic = good;
  badMagic.back() = 'X';
  Bytes cut(good.begin(), good.end() - 1);
  Bytes tooLongS = good;  // S beyond the content
  // The length field S starts eight bytes before the end, ahead of the magic.
  tooLongS[good.size() - 8] = 0xFF;
  tooLongS[good.size() - 7] = 0xFF;
  Bytes big(300, 'x');  // S of 200 fits the stream but no key signs that much
  Bytes bigS = updtest::WithTrailer(Bytes(big.begin(), big.begin() + 100), Bytes(200, 1));
  Bytes shortSig = updtest::WithTrailer(content, Bytes(sig.begin() + 10, sig.end()));
  // The error tells how far the check came: a broken frame gives ZD_E_MODULE_REJECTED, an unusable
  // signature ZD_E_VERIFY_SIGNATURE, and a good signature over other content ZD_E_VERIFY_DIGEST.
  struct {
    const char* name;
    Bytes whole;
    uint32_t error;
  } cases[] = {
      {"content byte changed", flipped, ZD_E_VERIFY_DIGEST},
      {"signature byte changed", sigFlipped, ZD_E_VERIFY_SIGNATURE},
      {"wrong magic", badMagic, ZD_E_MODULE_REJECTED},
      {"cut trailer", cut, ZD_E_MODULE_REJECTED},
      {"shorter than 8", Bytes{'O', 'Q', 'W', 'N'}, ZD_E_MODULE_REJECTED},
      {"S beyond content", tooLongS, ZD_E_MODULE_REJECTED},
      {"S above 128", bigS, ZD_E_VERIFY_SIGNATURE},
      {"wrong signature length", shortSig, ZD_E_VERIFY_SIGNATURE},
  };
  for (const auto& c : cases) {
    Outcome o = Check(c.whole);
    EXPECT_EQ(o.rc, -1) << c.name;
    EXPECT_EQ(o.error, c.error) << c.name;
    EXPECT_EQ(o.size, (int64_t)c.whole.size()) << c.name;
  }
}

TEST_F(Trailer, AnotherKeysSignatureIsRefused) {
  std::string other = dir_ + "/other.pem";
  bool ok = false;
  // The key has the same 1024 bits as the built-in one, so the signature length cannot be the
  // reason for the refusal.
  updtest::Run("openssl genrsa -out '" + other + "' 1024 2>/dev/null", &ok);
  ASSERT_TRUE(ok);
  Bytes content = Text("catalog");
  Bytes sig = Sign(content, other);
  Outcome o = Check(updtest::WithTrailer(content, sig));
  EXPECT_EQ(o.rc, -1);
  // Recovering the block with the wrong modulus gives an unpredictable value and the key is new in
  // each run, so either error is accepted.
  EXPECT_TRUE(o.error == ZD_E_VERIFY_SIGNATURE || o.error == ZD_E_VERIFY_DIGEST) << std::hex << o.error;
}

TEST_F(Trailer, SignatureBlockRules) {
  Bytes content = Text("x");
  Bytes digest = Sha(content, 1);
  // The modulus occupies bytes 8 to 135 of the key blob. A signature has to be smaller than it;
  // this one would reduce to 0.
  Bytes modulus(kUpdatePublicKey + 8, kUpdatePublicKey + 136);
  Bytes nearly = digest;
  nearly.pop_back();
  Bytes longer = digest;
  longer.push_back(0);
  Bytes wrongStart = updtest::SignatureBlock(digest);
  wrongStart[1] = 1;  // 00 01 ...
  Bytes noZero = updtest::SignatureBlock(digest);
  noZero[95] = 0xFF;  // the FF run reaches the payload
  // The payload grows as the FF run shrinks so that the block stays 128 bytes: 7 + 117 and 8 + 116
  // both make 124, plus four fixed bytes.
  Bytes sevenFf = updtest::SignatureBlock(Bytes(117, 0xAA), 7);
  Bytes eightFf = updtest::SignatureBlock(Bytes(116, 0xAA), 8);
  struct {
    const char* name;
    Bytes signature;
    int32_t rc;
  } cases[] = {
      {"usual 92 FF", SignBlock(updtest::SignatureBlock(digest)), 0},
      {"signature equal to the modulus", modulus, -1},
      {"00 01 start", SignBlock(wrongStart), -1},
      {"no zero before payload", SignBlock(noZero), -1},
      {"seven FF", SignBlock(sevenFf), -1},
      {"eight FF but long payload", SignBlock(eightFf), -1},
      {"31-byte payload", SignBlock(updtest::SignatureBlock(nearly)), -1},
      {"33-byte payload", SignBlock(updtest::SignatureBlock(longer)), -1},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.signature.size(), 128u) << c.name;
    Outcome o = Check(updtest::WithTrailer(content, c.signature));
    EXPECT_EQ(o.rc, c.rc) << c.name;
    if (c.rc) {
      EXPECT_EQ(o.error, ZD_E_VERIFY_SIGNATURE) << c.name;
    }
  }
}

TEST(KeyBlob, BuiltInParsesAndDamageIsRefused) {
  ZdContext ctx{0};
  SigKey key;
  ASSERT_EQ(SigKeyLoad(&ctx, kUpdatePublicKey, sizeof kUpdatePublicKey, &key), 0);
  EXPECT_EQ(key.bits, 1024u);
  EXPECT_EQ(BigBitLength(key.modulus), 1024u);
  SigKeyFree(&key);
  Bytes blob(kUpdatePublicKey, kUpdatePublicKey + sizeof kUpdatePublicKey);
  // The prefixes end before and at the 8-byte header's end, inside the modulus, and beyond it.
  for (size_t cut : {0u, 3u, 8u, 100u, 139u, 143u}) {
    EXPECT_EQ(SigKeyLoad(&ctx, blob.data(), cut, &key), -1) << cut;
    EXPECT_EQ(ctx.error, ZD_E_VERIFY_KEY);
  }
  for (size_t at : {0u, 4u, 136u}) {
    Bytes bad = blob;
    bad[at] ^= 1;
    EXPECT_EQ(SigKeyLoad(&ctx, bad.data(), bad.size(), &key), -1) << at;
  }
  // The signature's content does not matter, since the damaged key has to be refused first.
  Bytes sig(128, 1);
  blob[0] ^= 1;
  EXPECT_EQ(UpdateVerifier::CreateForKey(&ctx, blob.data(), blob.size(), sig.data(), sig.size()), nullptr);
  EXPECT_EQ(ctx.error, ZD_E_VERIFY_KEY);
}

TEST(UnixTime, IsNowInSeconds) {
  uint32_t t = GetUnixTime();
  EXPECT_GT(t, 1700000000u);
  // Unsigned arithmetic makes one comparison cover both sides: two seconds behind gives 0, two
  // ahead gives 4, and three behind wraps to a huge value and fails.
  EXPECT_LE(t - (uint32_t)time(nullptr) + 2u, 4u);  // within two seconds
}

}  // namespace

#include "krtpkg_lib.h"

namespace {

TEST(KrtpkgSigning, SameSignatureAsOpensslAndAcceptedByTheEngine) {
  std::string dir = updtest::TempDir();
  KrtSignKey key;
  std::string error;
  ASSERT_EQ(KrtPkgLoadKey(updtest::DevKeyText(), &key, &error), 0) << error;
  // The key file's public half is the compiled-in key.
  EXPECT_EQ(KrtPkgKeyBlob(key), Bytes(kUpdatePublicKey, kUpdatePublicKey + sizeof kUpdatePublicKey));
  Bytes content = Text("[full]\nTotalSize=0\n");
  Bytes sig;
  ASSERT_EQ(KrtPkgSign(key, content, &sig, &error), 0) << error;
  // Raw RSA is deterministic: the tool's own arithmetic must give openssl's bytes.
  EXPECT_EQ(sig, updtest::OpensslRawSign(dir, updtest::DevKeyPem(), updtest::SignatureBlock(Sha(content, 64))));
  // KrtPkgAppendTrailer signs and extends the buffer in place, so it starts from a copy of the
  // content.
  Bytes whole = content;
  ASSERT_EQ(KrtPkgAppendTrailer(key, &whole, &error), 0);
  EXPECT_EQ(whole, updtest::WithTrailer(content, sig));
}

}  // namespace
