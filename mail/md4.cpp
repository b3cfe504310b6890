/*
 * Computes an MD4 digest in one call. The input's whole 64-byte blocks are mixed into a four-word
 * state straight from the caller's buffer, then the remainder is padded in a local buffer and
 * mixed in the same way. Blocks must be processed in order, because each one starts from the state
 * the previous one left.
 */
#include "mail/md4.h"

#include <cstdint>

namespace ruv::mail {
namespace {

uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// The shift s must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined.
uint32_t Rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

void Block(uint32_t state[4], const unsigned char* p) {
  uint32_t x[16];
  // Assembling words byte by byte, lowest first, makes the result independent of host byte order
  // and alignment.
  for (int i = 0; i < 16; ++i)
    x[i] = static_cast<uint32_t>(p[4 * i]) | static_cast<uint32_t>(p[4 * i + 1]) << 8 |
           static_cast<uint32_t>(p[4 * i + 2]) << 16 | static_cast<uint32_t>(p[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Every step uses the variable just updated by the step before, so the four lines cannot be
  // reordered.
  for (int i : {0, 4, 8, 12}) {
    a = Rotl(a + F(b, c, d) + x[i], 3);
    d = Rotl(d + F(a, b, c) + x[i + 1], 7);
    c = Rotl(c + F(d, a, b) + x[i + 2], 11);
    b = Rotl(b + F(c, d, a) + x[i + 3], 19);
  }
  const uint32_t k2 = 0x5A827999;
  for (int i : {0, 1, 2, 3}) {
    a = Rotl(a + G(b, c, d) + x[i] + k2, 3);
    d = Rotl(d + G(a, b, c) + x[i + 4] + k2, 5);
    c = Rotl(c + G(d, a, b) + x[i + 8] + k2, 9);
    b = Rotl(b + G(c, d, a) + x[i + 12] + k2, 13);
  }
  const uint32_t k3 = 0x6ED9EBA1;
  // This order makes the third round read words 0, 8, 4, 12, then 2, 10, 6, 14, and so on.
  for (int i : {0, 2, 1, 3}) {
    a = Rotl(a + H(b, c, d) + x[i] + k3, 3);
    d = Rotl(d + H(a, b, c) + x[i + 8] + k3, 9);
    c = Rotl(c + H(d, a, b) + x[i + 4] + k3, 11);
    b = Rotl(b + H(c, d, a) + x[i + 12] + k3, 15);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

std::string Md4(std::string_view data) {
  uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t full = data.size() / 64 * 64;
  for (size_t off = 0; off < full; off += 64) Block(state, bytes + off);

  // Padding: 0x80, zeros up to 56 mod 64, then the bit length little-endian.
  unsigned char tail[128] = {};
  size_t rest = data.size() - full;
  for (size_t i = 0; i < rest; ++i) tail[i] = bytes[full + i];
  tail[rest] = 0x80;
  // With 55 bytes left, the 0x80 marker and the 8-byte length just fill one block; with 56 a
  // second block is needed.
  size_t tailLen = rest < 56 ? 64 : 128;
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tailLen - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t off = 0; off < tailLen; off += 64) Block(state, tail + off);

  std::string out(16, '\0');
  for (int i = 0; i < 16; ++i) out[i] = static_cast<char>(state[i / 4] >> (8 * (i % 4)));
  return out;
}

}  // namespace ruv::mail
