// Big-number arithmetic over 16-bit digits: conversion, compare, subtract, multiply, shift,
// long division and modular exponentiation.
#include "update/big_number.h"

#include <string.h>

#include "update/update_limits.h"

namespace {

// Keeps the rule that the top used digit is nonzero and that zero has used == 0. BigCompare,
// BigBitLength and BigDivMod depend on it.
void Trim(BigNum* n) {
  while (n->used && n->digit[n->used - 1] == 0) --n->used;
}

// Numbers never grow: a result that does not fit its capacity is an error, not a reallocation.
int32_t Room(ZdContext* ctx, const BigNum* n, uint64_t digits) {
  if (digits <= n->capacity) return 0;
  ZdSetError(ctx, ZD_E_VERIFY_SETUP);
  return -1;
}

}  // namespace

BigNum* BigCreate(ZdContext* ctx, uint32_t capacity) {
  if (capacity == 0 || capacity > BIG_DIGITS_MAX) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return nullptr;
  }
  // Header and digits share one block, the digits right behind the struct, so BigFree releases
  // both with one call.
  BigNum* n = static_cast<BigNum*>(ZdAllocZero(ctx, sizeof(BigNum) + (size_t)capacity * sizeof(uint16_t)));
  if (!n) return nullptr;
  n->capacity = capacity;
  n->used = 0;
  n->digit = reinterpret_cast<uint16_t*>(n + 1);
  return n;
}

void BigFree(BigNum* n) { ZdFree(n); }

// Reads big-endian bytes into digits stored lowest first. The bytes 01 02 03 give digit[0] =
// 0x0203 and digit[1] = 0x0001. Leading zero bytes are trimmed from used but still count towards
// the capacity needed.
int32_t BigFromBytes(ZdContext* ctx, BigNum* n, const uint8_t* bytes, size_t length) {
  uint64_t digits = ((uint64_t)length + 1) / 2;
  if (Room(ctx, n, digits) != 0) return -1;
  memset(n->digit, 0, (size_t)n->capacity * sizeof(uint16_t));
  for (size_t i = 0; i < length; ++i) {
    size_t fromEnd = length - 1 - i;  // byte weight 256^fromEnd
    n->digit[fromEnd / 2] |= (uint16_t)(bytes[i] << (8 * (fromEnd % 2)));
  }
  n->used = (uint32_t)digits;
  Trim(n);
  return 0;
}

// Writes exactly k big-endian bytes, with zeros in front: 0x010203 with k = 4 gives 00 01 02 03. A
// number too wide for k bytes fails rather than losing its top.
int32_t BigToBytes(ZdContext* ctx, const BigNum* n, uint8_t* out, size_t k) {
  if ((uint64_t)BigBitLength(n) > (uint64_t)k * 8) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return -1;
  }
  for (size_t i = 0; i < k; ++i) {
    size_t fromEnd = k - 1 - i;
    size_t d = fromEnd / 2;
    out[i] = d < n->used ? (uint8_t)(n->digit[d] >> (8 * (fromEnd % 2))) : 0;
  }
  return 0;
}

int32_t BigSetDigit(ZdContext* ctx, BigNum* n, uint16_t value) {
  (void)ctx;
  memset(n->digit, 0, (size_t)n->capacity * sizeof(uint16_t));
  // Needs no room check, because BigCreate refuses a capacity of 0.
  n->digit[0] = value;
  n->used = value ? 1 : 0;
  return 0;
}

int32_t BigCopy(ZdContext* ctx, BigNum* to, const BigNum* from) {
  if (to == from) return 0;
  if (Room(ctx, to, from->used) != 0) return -1;
  memset(to->digit, 0, (size_t)to->capacity * sizeof(uint16_t));
  if (from->used) memcpy(to->digit, from->digit, (size_t)from->used * sizeof(uint16_t));
  to->used = from->used;
  return 0;
}

// Counts whole digits below the top one, then the top digit's own bits: 0x00010203 has used 2 and
// top digit 1, so 16 + 1 = 17.
uint32_t BigBitLength(const BigNum* n) {
  if (!n->used) return 0;
  uint32_t top = n->digit[n->used - 1];
  uint32_t bits = 0;
  while (top) {
    ++bits;
    top >>= 1;
  }
  return (n->used - 1) * BIG_DIGIT_BITS + bits;
}

int32_t BigCompare(const BigNum* a, const BigNum* b) {
  // With both numbers trimmed, more digits means a larger value, so the digits are compared only
  // when the counts match.
  if (a->used != b->used) return a->used < b->used ? -1 : 1;
  for (uint32_t i = a->used; i-- > 0;) {
    if (a->digit[i] != b->digit[i]) return a->digit[i] < b->digit[i] ? -1 : 1;
  }
  return 0;
}

// There are no negative numbers, so a < b is an error. r may be a or b, since each digit pair is
// read before its place is written.
int32_t BigSub(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b) {
  if (BigCompare(a, b) < 0 || Room(ctx, r, a->used) != 0) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return -1;
  }
  uint32_t borrow = 0;
  uint32_t used = a->used;
  for (uint32_t i = 0; i < used; ++i) {
    // A negative difference borrows 65536 from the next digit: 0 - 1 gives -1, stored as 0xFFFF
    // with borrow 1.
    int64_t v = (int64_t)a->digit[i] - (i < b->used ? b->digit[i] : 0) - borrow;
    borrow = v < 0;
    r->digit[i] = (uint16_t)(v + (borrow ? 65536 : 0));
  }
  // Clears what a longer earlier value left in r above the new digits.
  for (uint32_t i = used; i < r->used; ++i) r->digit[i] = 0;
  r->used = used;
  Trim(r);
  return 0;
}

int32_t BigMul(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b) {
  uint64_t need = (uint64_t)a->used + b->used;
  // r is cleared before the operands are read, so it cannot share storage with either of them.
  if (r == a || r == b || Room(ctx, r, need) != 0) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return -1;
  }
  memset(r->digit, 0, (size_t)r->capacity * sizeof(uint16_t));
  for (uint32_t i = 0; i < a->used; ++i) {
    uint32_t carry = 0;
    for (uint32_t j = 0; j < b->used; ++j) {
      uint32_t t = (uint32_t)a->digit[i] * b->digit[j] + r->digit[i + j] + carry;  // < 2^32
      r->digit[i + j] = (uint16_t)t;
      carry = t >> 16;
    }
    // Earlier rows reach only up to i - 1 + b->used, so this digit is still 0 and can be assigned
    // rather than added to.
    r->digit[i + b->used] = (uint16_t)carry;
  }
  r->used = (uint32_t)need;
  Trim(r);
  return 0;
}

// r may be a, as each digit is read before it is overwritten. Room for one extra digit is required
// even when the last carry turns out to be 0.
int32_t BigMulDigit(ZdContext* ctx, BigNum* r, const BigNum* a, uint16_t digit) {
  uint32_t used = a->used;
  if (Room(ctx, r, (uint64_t)used + 1) != 0) return -1;
  uint32_t carry = 0;
  for (uint32_t i = 0; i < used; ++i) {
    uint32_t t = (uint32_t)a->digit[i] * digit + carry;
    r->digit[i] = (uint16_t)t;
    carry = t >> 16;
  }
  r->digit[used] = (uint16_t)carry;
  for (uint32_t i = used + 1; i < r->used; ++i) r->digit[i] = 0;
  r->used = used + 1;
  Trim(r);
  return 0;
}

// Splits the shift into whole digits and leftover bits. Shifting 0x8001 by 4 gives digit[1] =
// 0x8001 >> 12 = 8 and digit[0] = 0x0010, which is 0x80010. The digit reserved for the overflow is
// trimmed when it stays 0.
int32_t BigShiftLeft(ZdContext* ctx, BigNum* r, const BigNum* a, uint32_t bits) {
  if (!a->used) return BigSetDigit(ctx, r, 0);
  uint32_t whole = bits / BIG_DIGIT_BITS;
  uint32_t part = bits % BIG_DIGIT_BITS;
  uint64_t need = (uint64_t)a->used + whole + 1;
  if (Room(ctx, r, need) != 0) return -1;
  uint32_t used = a->used;
  // From the top down, so r may be a.
  for (uint32_t i = used + 1; i-- > 0;) {
    uint32_t hi = i < used ? a->digit[i] : 0;
    uint32_t lo = (i > 0 && i - 1 < used) ? a->digit[i - 1] : 0;
    uint32_t v = part ? ((hi << part) | (lo >> (BIG_DIGIT_BITS - part))) : hi;
    r->digit[i + whole] = (uint16_t)v;
  }
  for (uint32_t i = 0; i < whole; ++i) r->digit[i] = 0;
  for (uint32_t i = (uint32_t)need; i < r->capacity; ++i) r->digit[i] = 0;
  r->used = (uint32_t)need;
  Trim(r);
  return 0;
}

// Long division in base 65536 with the divisor normalised so its top digit has its high bit
// set; each quotient digit is estimated from three remainder digits over two divisor digits,
// which is at most one too large, and corrected by adding the divisor back.
int32_t BigDivMod(ZdContext* ctx, BigNum* quotient, BigNum* remainder, const BigNum* a, const BigNum* d) {
  // The quotient may be null when only the remainder is wanted. Neither result may be an operand;
  // a zero divisor is refused here too.
  if (!d->used || remainder == a || remainder == d || quotient == a || quotient == d) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return -1;
  }
  if (BigCompare(a, d) < 0) {
    if (quotient && BigSetDigit(ctx, quotient, 0) != 0) return -1;
    return BigCopy(ctx, remainder, a);
  }
  uint32_t n = d->used;
  uint32_t m = a->used - n;
  if ((quotient && Room(ctx, quotient, (uint64_t)m + 1) != 0) || Room(ctx, remainder, n) != 0) return -1;
  uint32_t shift = 0;
  // Ends because a trimmed divisor has a nonzero top digit. A top of 0x0012 takes shift 11 and
  // becomes 0x9000.
  for (uint32_t top = d->digit[n - 1]; !(top & 0x8000u); top <<= 1) ++shift;
  // One block holds the shifted dividend u, with one extra top digit for the bits shifted out, and
  // behind it the shifted divisor v. Freeing u frees both, and a and d stay unchanged.
  uint16_t* u = static_cast<uint16_t*>(ZdAllocZero(ctx, ((size_t)a->used + 1 + n) * sizeof(uint16_t)));
  if (!u) return -1;
  uint16_t* v = u + a->used + 1;
  for (uint32_t i = a->used + 1; i-- > 0;) {
    uint32_t hi = i < a->used ? a->digit[i] : 0;
    uint32_t lo = i > 0 ? a->digit[i - 1] : 0;
    u[i] = (uint16_t)(shift ? ((hi << shift) | (lo >> (16 - shift))) : hi);
  }
  for (uint32_t i = n; i-- > 0;) {
    uint32_t hi = d->digit[i];
    uint32_t lo = i > 0 ? d->digit[i - 1] : 0;
    v[i] = (uint16_t)(shift ? ((hi << shift) | (lo >> (16 - shift))) : hi);
  }
  if (quotient) {
    memset(quotient->digit, 0, (size_t)quotient->capacity * sizeof(uint16_t));
    quotient->used = m + 1;
  }
  // Quotient digits come highest first, each step leaving a smaller remainder in u. For 0x10000 /
  // 3 the shift is 14, v is 0xC000 and u holds 0x40000000. Step j = 1 gives 0, step j = 0 gives
  // 0x40000000 / 0xC000 = 0x5555, and 0x4000 is left, which shifts back to 1.
  for (uint32_t j = m + 1; j-- > 0;) {
    uint64_t num = (uint64_t)u[j + n] << 32 | (uint64_t)u[j + n - 1] << 16 | (n >= 2 ? u[j + n - 2] : 0);
    uint64_t den = n >= 2 ? ((uint64_t)v[n - 1] << 16 | v[n - 2]) : v[n - 1];
    // A one-digit divisor has no second digit to divide by, so the empty low place is dropped and
    // two remainder digits are divided by one.
    if (n < 2) num >>= 16;
    uint64_t qhat = num / den;
    // A quotient digit must fit 16 bits, so a larger estimate is cut to the highest digit.
    if (qhat > 0xFFFFu) qhat = 0xFFFFu;
    // u[j .. j + n] -= qhat * v
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
      uint64_t p = qhat * v[i] + carry;
      carry = p >> 16;
      int64_t t = (int64_t)u[i + j] - (int64_t)(p & 0xFFFFu) - borrow;
      borrow = t < 0;
      u[i + j] = (uint16_t)(t + (borrow ? 65536 : 0));
    }
    // The top digit takes the last carry and borrow. A borrow left after it means qhat * v was
    // larger than this part of u.
    int64_t t = (int64_t)u[j + n] - (int64_t)carry - borrow;
    borrow = t < 0;
    u[j + n] = (uint16_t)(t + (borrow ? 65536 : 0));
    // The estimate is never more than one too large (two as a guard); add the divisor back.
    for (int fix = 0; borrow && fix < 2; ++fix) {
      --qhat;
      uint32_t c = 0;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t s = (uint32_t)u[i + j] + v[i] + c;
        u[i + j] = (uint16_t)s;
        c = s >> 16;
      }
      uint32_t s = (uint32_t)u[j + n] + c;
      u[j + n] = (uint16_t)s;
      if (s >> 16) borrow = 0;  // the carry out cancels the borrow
    }
    if (borrow) {
      ZdFree(u);
      ZdSetError(ctx, ZD_E_VERIFY_SETUP);
      return -1;
    }
    if (quotient) quotient->digit[j] = (uint16_t)qhat;
  }
  if (quotient) Trim(quotient);
  // What is left in the low n digits of u is the remainder still scaled by the shift, so it is
  // shifted back down here.
  memset(remainder->digit, 0, (size_t)remainder->capacity * sizeof(uint16_t));
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t lo = u[i];
    uint32_t hi = i + 1 < n ? u[i + 1] : 0;
    remainder->digit[i] = (uint16_t)(shift ? ((lo >> shift) | (hi << (16 - shift))) : lo);
  }
  remainder->used = n;
  Trim(remainder);
  ZdFree(u);
  return 0;
}

// The product goes to a temporary with room for both operands' digits, so r may be a or b. It may
// not be n, which BigDivMod refuses as its remainder.
int32_t BigModMul(ZdContext* ctx, BigNum* r, const BigNum* a, const BigNum* b, const BigNum* n) {
  BigNum* product = BigCreate(ctx, a->used + b->used + 1);
  if (!product) return -1;
  int32_t rc = BigMul(ctx, product, a, b);
  if (rc == 0) rc = BigDivMod(ctx, nullptr, r, product, n);
  BigFree(product);
  return rc;
}

// Square and multiply from the lowest exponent bit: q runs through base, base^2, base^4 and so on,
// and r takes in q at each 1 bit. For e = 5, binary 101, r becomes base * base^4 mod n. An
// exponent of 0 leaves 1 mod n. r may be base, which is reduced into q first, but not e or n,
// which are still read after r is set.
int32_t BigModExp(ZdContext* ctx, BigNum* r, const BigNum* base, const BigNum* e, const BigNum* n) {
  if (!n->used || Room(ctx, r, n->used) != 0) {
    ZdSetError(ctx, ZD_E_VERIFY_SETUP);
    return -1;
  }
  int32_t rc = -1;
  BigNum* q = BigCreate(ctx, n->used + 1);
  BigNum* t = BigCreate(ctx, n->used + 1);
  uint32_t bits = BigBitLength(e);
  if (!q || !t) goto done;
  // Reducing the base first keeps later factors below n, so results fit the n->used digits checked
  // for r.
  if (BigDivMod(ctx, nullptr, q, base, n) != 0) goto done;
  // 1 mod n: 0 for a modulus of 1.
  if (BigSetDigit(ctx, r, n->used == 1 && n->digit[0] == 1 ? 0 : 1) != 0) goto done;
  for (uint32_t i = 0; i < bits; ++i) {
    if (e->digit[i / 16] >> (i % 16) & 1u) {
      // The result passes through t, so r and q change only after a successful multiplication.
      if (BigModMul(ctx, t, r, q, n) != 0 || BigCopy(ctx, r, t) != 0) goto done;
    }
    if (i + 1 == bits) break;  // no square after the highest 1 bit
    if (BigModMul(ctx, t, q, q, n) != 0 || BigCopy(ctx, q, t) != 0) goto done;
  }
  rc = 0;
done:
  BigFree(q);
  BigFree(t);
  return rc;
}
