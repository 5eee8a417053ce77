// The signature check's own big-number arithmetic: non-negative integers in 16-bit digits,
// least significant first. Every result is exact; each operation answers 0 or -1 with the
// error in the context (a result that would not fit its capacity, a zero divisor, no memory).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "base/zd_context.h"

struct BigNum {
  uint32_t capacity;  // digits
  uint32_t used;      // 0 for zero; digit[used - 1] is not 0
  uint16_t* digit;
};

// Zero with room for capacity digits (at most BIG_DIGITS_MAX), or null.
BigNum* BigCreate(ZdContext* ctx, uint32_t capacity);
void BigFree(BigNum* n);  // ignores null

// Big-endian bytes, two a digit; with an odd length the first byte alone is the top digit.
int32_t BigFromBytes(ZdContext* ctx, BigNum* n, const uint8_t* bytes, size_t length);
// Exactly k bytes big-endian with leading zeros; -1 when the number needs more.
int32_t BigToBytes(ZdContext* ctx, const BigNum* n, uint8_t* out, size_t k);
int32_t BigSetDigit(ZdContext* ctx, BigNum* n, uint16_t value);
int32_t BigCopy(ZdContext* ctx, BigNum* to, const BigNum* from);

// -1, 0 or 1.
int32_t BigCompare(const BigNum* a, const BigNum* b);
// r = a - b, a not below b; r may be a.
int32_t BigSub(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b);
// r = a * b; r must be neither a nor b.
int32_t BigMul(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b);
// r = a * digit; r may be a.
int32_t BigMulDigit(ZdContext* ctx, BigNum* r, const BigNum* a, uint16_t digit);
// r = a << bits; r may be a.
int32_t BigShiftLeft(ZdContext* ctx, BigNum* r, const BigNum* a, uint32_t bits);
// quotient (may be null) and remainder of a / d; neither may be a or d.
int32_t BigDivMod(ZdContext* ctx, BigNum* quotient, BigNum* remainder, const BigNum* a, const BigNum* d);
// r = a * b mod n; r must be none of the others.
int32_t BigModMul(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b, const BigNum* n);
// r = base ^ e mod n, right-to-left binary; r must be none of the others. e = 0 gives 1.
int32_t BigModExp(ZdContext* ctx, BigNum* r, const BigNum* base, const BigNum* e, const BigNum* n);
// Bits up to and including the highest 1 bit (0 for zero).
uint32_t BigBitLength(const BigNum* n);
