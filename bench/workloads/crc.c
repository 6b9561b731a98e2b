/* Checksums and bit manipulation: table-driven CRC-32, CRC-32C by nibbles, a bitwise CRC-16/CCITT, Adler-32,
 * population counts and bit reversal over a buffer. */
#include "workload.h"

static uint8_t buf[8192];
/* Holds the CRC of each single byte value; workload fills it before its first call to crc32_table,
   which would otherwise fold in zeros. */
static uint32_t table[256];

static uint32_t crc32_table(const uint8_t* p, uint32_t n) {
  uint32_t c = 0xFFFFFFFFu;
  while (n--) c = table[(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

/* CRC-32C (Castagnoli), four bits at a time from a 16-entry table. */
static uint32_t crc32c_nibbles(const uint8_t* p, uint32_t n) {
  static const uint32_t t[16] = {0x00000000, 0x105EC76F, 0x20BD8EDE, 0x30E349B1, 0x417B1DBC, 0x5125DAD3,
                                 0x61C69362, 0x7198540D, 0x82F63B78, 0x92A8FC17, 0xA24BB5A6, 0xB21572C9,
                                 0xC38D26C4, 0xD3D3E1AB, 0xE330A81A, 0xF36E6F75};
  uint32_t c = 0xFFFFFFFFu;
  while (n--) {
    /* The byte enters at the low end, so its low nibble is consumed first and its high nibble by
       the second step. */
    c ^= *p++;
    c = (c >> 4) ^ t[c & 15];
    c = (c >> 4) ^ t[c & 15];
  }
  return ~c;
}

static uint16_t crc16(const uint8_t* p, uint32_t n) {
  uint16_t c = 0xFFFF;
  while (n--) {
    c ^= (uint16_t)(*p++ << 8);
    /* Here bits leave at the top, hence the test of bit 15; the casts cut the promoted int back to
       16 bits. */
    for (int k = 0; k < 8; ++k) c = (c & 0x8000) ? (uint16_t)((c << 1) ^ 0x1021) : (uint16_t)(c << 1);
  }
  return c;
}

static uint32_t adler32(const uint8_t* p, uint32_t n) {
  uint32_t a = 1, b = 0;
  while (n--) {
    a += *p++;
    /* One subtraction is enough: a was below 65521 and grew by at most 255. Likewise b grows by
       less than 65521. */
    if (a >= 65521) a -= 65521;
    b += a;
    if (b >= 65521) b -= 65521;
  }
  return (b << 16) | a;
}

static uint32_t popcount(uint32_t v) {
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  /* The multiplication adds the four byte counts into the top byte; their total is at most 32, so
     it cannot overflow. */
  return (((v + (v >> 4)) & 0x0F0F0F0Fu) * 0x01010101u) >> 24;
}

static uint32_t reverse(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

uint32_t workload(void) {
  uint32_t seed = 7, sum = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    /* The negated low bit is a mask of all ones or zero, which applies the polynomial without a
       branch. */
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    table[i] = c;
  }
  for (uint32_t i = 0; i < sizeof buf; ++i) buf[i] = (uint8_t)(lcg(&seed) >> 24);
  for (int round = 0; round < 800; ++round) {
    buf[(round * 13) % sizeof buf] ^= (uint8_t)round;
    sum += crc32_table(buf, sizeof buf);
    sum ^= crc32c_nibbles(buf, 4096);
    /* The last round reads up to byte 2846, well inside buf. */
    sum += crc16(buf + round, 2048);
    sum ^= adler32(buf, sizeof buf);
    const uint32_t* w = (const uint32_t*)buf;
    for (uint32_t i = 0; i < sizeof buf / 4; ++i) sum += popcount(w[i]) ^ reverse(w[i] + sum);
  }
  return sum;
}
