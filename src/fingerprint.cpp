// The MD5 digest of an R object's serialisation (XDR, version 2), as
// tools::md5sum() gives it for the file that serialize(obj, con, version = 2)
// writes: the bytes go from R's serialiser straight into the digest, without
// a copy in memory or a file.
#include "vorlan.h"

#include <Rinternals.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// MD5 (RFC 1321): 64-byte blocks, four rounds of sixteen steps on a state
// of four 32-bit words, the message padded with a one bit, zeros and its
// length in bits.
class Md5 {
 public:
  // Takes the message in pieces of any length; how it is cut does not affect the digest. Between
  // calls fill_ stays below 64 and buf_[0..fill_) holds the bytes not yet hashed. With 60 bytes
  // waiting and 10 arriving, 4 complete the block and the other 6 become the new remainder.
  void update(const unsigned char* p, std::size_t n) {
    bytes_ += n;
    if (fill_) {
      const std::size_t take = std::min(n, std::size_t(64) - fill_);
      std::memcpy(buf_ + fill_, p, take);
      fill_ += take;
      p += take;
      n -= take;
      // Still short of a block, so the bytes wait in buf_; going on would let the tail copy below
      // overwrite them from the start of the buffer.
      if (fill_ < 64) return;
      block(buf_);
      fill_ = 0;
    }
    // Whole blocks are hashed where they lie in the caller's memory; only the tail of under 64
    // bytes is copied.
    for (; n >= 64; p += 64, n -= 64) block(p);
    std::memcpy(buf_, p, n);
    fill_ = n;
  }
  // the digest as 32 lower-case hex digits
  std::string hex() {
    // The length is taken before the padding goes through update(), which raises bytes_ as well.
    // The padding changes the state for good, so hex() ends the digest and can be called once per
    // object.
    const std::uint64_t bits = std::uint64_t(bytes_) * 8;
    unsigned char pad[72] = {0x80};
    // Pads to 56 mod 64, leaving 8 bytes for the length, with at least the 0x80 byte always added.
    // With 55 bytes waiting npad is 1 and one block results; with 56 it is 64, the largest case,
    // which runs into a second block and uses all 72 bytes of pad.
    const std::size_t npad = fill_ < 56 ? 56 - fill_ : 120 - fill_;
    for (int i = 0; i < 8; ++i) pad[npad + i] = (unsigned char)(bits >> (8 * i));
    update(pad, npad + 8);
    static const char digits[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int w = 0; w < 4; ++w)
      for (int b = 0; b < 4; ++b) {
        // Each word is written low byte first: 0x67452301 would print as 01234567.
        const unsigned v = (h_[w] >> (8 * b)) & 0xffu;
        out[std::size_t(8 * w + 2 * b)] = digits[v >> 4];
        out[std::size_t(8 * w + 2 * b + 1)] = digits[v & 0xfu];
      }
    return out;
  }

 private:
  std::uint32_t h_[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  unsigned char buf_[64];
  // fill_ counts the waiting bytes in buf_, bytes_ the whole message so far.
  std::size_t fill_ = 0, bytes_ = 0;

  // s must lie in 1..31, since a shift by 32 is undefined; the steps use 4 to 23.
  static std::uint32_t rotl(std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }
  // Bitwise choice: c where b has a one, d where it has a zero. G makes the same choice between b
  // and c with d as the selector.
  static std::uint32_t F(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (~b & d); }
  static std::uint32_t G(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (d & b) | (~d & c); }
  static std::uint32_t H(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
  static std::uint32_t I(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return c ^ (b | ~d); }
  // a = b + ((a + f + m + k) <<< s)
  static void step(std::uint32_t& a, std::uint32_t b, std::uint32_t f, std::uint32_t m,
                   std::uint32_t k, int s) {
    // Sums wrap modulo 2^32, as MD5 requires, because the operands are unsigned 32-bit.
    a = b + rotl(a + f + m + k, s);
  }

  // Mixes the 64 bytes at p into h_. The pointer needs no alignment, as the bytes are read one at
  // a time.
  void block(const unsigned char* p) {
    // the sines' constants floor(2^32 |sin(i + 1)|)
    static const std::uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    std::uint32_t M[16];
    // Words are assembled low byte first whatever the machine's byte order: bytes 01 02 03 04 give
    // 0x04030201. The casts come before the shifts so that a high top byte does not land in the
    // sign bit of an int.
    for (int i = 0; i < 16; ++i)
      M[i] = std::uint32_t(p[4 * i]) | std::uint32_t(p[4 * i + 1]) << 8 |
             std::uint32_t(p[4 * i + 2]) << 16 | std::uint32_t(p[4 * i + 3]) << 24;
    std::uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3];
    // the 64 steps, written out: round r uses function r of b, c, d, word g
    // of the block (i, 5i + 1, 3i + 5, 7i mod 16) and the shifts of the round
    step(a, b, F(b, c, d), M[0], K[0], 7);
    // Instead of moving values between the four variables, the calls rotate their roles, which are
    // back in place after four steps. Each step reads the word just written, so the order is
    // fixed.
    step(d, a, F(a, b, c), M[1], K[1], 12);
    step(c, d, F(d, a, b), M[2], K[2], 17);
    step(b, c, F(c, d, a), M[3], K[3], 22);
    step(a, b, F(b, c, d), M[4], K[4], 7);
    step(d, a, F(a, b, c), M[5], K[5], 12);
    step(c, d, F(d, a, b), M[6], K[6], 17);
    step(b, c, F(c, d, a), M[7], K[7], 22);
    step(a, b, F(b, c, d), M[8], K[8], 7);
    step(d, a, F(a, b, c), M[9], K[9], 12);
    step(c, d, F(d, a, b), M[10], K[10], 17);
    step(b, c, F(c, d, a), M[11], K[11], 22);
    step(a, b, F(b, c, d), M[12], K[12], 7);
    step(d, a, F(a, b, c), M[13], K[13], 12);
    step(c, d, F(d, a, b), M[14], K[14], 17);
    step(b, c, F(c, d, a), M[15], K[15], 22);
    // Round two starts at i = 16: 5 * 16 + 1 = 81, which is word 1 modulo 16.
    step(a, b, G(b, c, d), M[1], K[16], 5);
    step(d, a, G(a, b, c), M[6], K[17], 9);
    step(c, d, G(d, a, b), M[11], K[18], 14);
    step(b, c, G(c, d, a), M[0], K[19], 20);
    step(a, b, G(b, c, d), M[5], K[20], 5);
    step(d, a, G(a, b, c), M[10], K[21], 9);
    step(c, d, G(d, a, b), M[15], K[22], 14);
    step(b, c, G(c, d, a), M[4], K[23], 20);
    step(a, b, G(b, c, d), M[9], K[24], 5);
    step(d, a, G(a, b, c), M[14], K[25], 9);
    step(c, d, G(d, a, b), M[3], K[26], 14);
    step(b, c, G(c, d, a), M[8], K[27], 20);
    step(a, b, G(b, c, d), M[13], K[28], 5);
    step(d, a, G(a, b, c), M[2], K[29], 9);
    step(c, d, G(d, a, b), M[7], K[30], 14);
    step(b, c, G(c, d, a), M[12], K[31], 20);
    // Round three, i = 32: 3 * 32 + 5 = 101, word 5.
    step(a, b, H(b, c, d), M[5], K[32], 4);
    step(d, a, H(a, b, c), M[8], K[33], 11);
    step(c, d, H(d, a, b), M[11], K[34], 16);
    step(b, c, H(c, d, a), M[14], K[35], 23);
    step(a, b, H(b, c, d), M[1], K[36], 4);
    step(d, a, H(a, b, c), M[4], K[37], 11);
    step(c, d, H(d, a, b), M[7], K[38], 16);
    step(b, c, H(c, d, a), M[10], K[39], 23);
    step(a, b, H(b, c, d), M[13], K[40], 4);
    step(d, a, H(a, b, c), M[0], K[41], 11);
    step(c, d, H(d, a, b), M[3], K[42], 16);
    step(b, c, H(c, d, a), M[6], K[43], 23);
    step(a, b, H(b, c, d), M[9], K[44], 4);
    step(d, a, H(a, b, c), M[12], K[45], 11);
    step(c, d, H(d, a, b), M[15], K[46], 16);
    step(b, c, H(c, d, a), M[2], K[47], 23);
    // Round four, i = 48: 7 * 48 = 336, word 0.
    step(a, b, I(b, c, d), M[0], K[48], 6);
    step(d, a, I(a, b, c), M[7], K[49], 10);
    step(c, d, I(d, a, b), M[14], K[50], 15);
    step(b, c, I(c, d, a), M[5], K[51], 21);
    step(a, b, I(b, c, d), M[12], K[52], 6);
    step(d, a, I(a, b, c), M[3], K[53], 10);
    step(c, d, I(d, a, b), M[10], K[54], 15);
    step(b, c, I(c, d, a), M[1], K[55], 21);
    step(a, b, I(b, c, d), M[8], K[56], 6);
    step(d, a, I(a, b, c), M[15], K[57], 10);
    step(c, d, I(d, a, b), M[6], K[58], 15);
    step(b, c, I(c, d, a), M[13], K[59], 21);
    step(a, b, I(b, c, d), M[4], K[60], 6);
    step(d, a, I(a, b, c), M[11], K[61], 10);
    step(c, d, I(d, a, b), M[2], K[62], 15);
    step(b, c, I(c, d, a), M[9], K[63], 21);
    // The block's result is added to the state it started from, so every block depends on all
    // blocks before it.
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
  }
};

// Callback for single characters; stream->data must be the Md5 given to R_InitOutPStream. The
// address of the local byte is enough, as update() has copied or hashed it on return.
void out_char(R_outpstream_t stream, int c) {
  const unsigned char b = (unsigned char)c;
  static_cast<Md5*>(stream->data)->update(&b, 1);
}

void out_bytes(R_outpstream_t stream, void* buf, int n) {
  static_cast<Md5*>(stream->data)->update(static_cast<const unsigned char*>(buf), std::size_t(n));
}

}  // namespace

std::string md5_serialized(const Rcpp::List& obj) {
  Md5 md5;
  R_outpstream_st stream;
  // The stream keeps only a pointer to md5, which therefore has to outlive the serialisation. No
  // hook for reference objects is set. Format and version are part of the hashed bytes, so
  // changing either changes the digests.
  R_InitOutPStream(&stream, &md5, R_pstream_xdr_format, 2, out_char, out_bytes, nullptr,
                   R_NilValue);
  // an R error in the serialiser unwinds through the C++ frames
  Rcpp::unwindProtect([&]() -> SEXP {
    // Both callbacks run within this call, so md5 has seen the whole stream when it returns, and
    // only then may hex() pad it.
    R_Serialize(obj, &stream);
    return R_NilValue;
  });
  return md5.hex();
}
