/*
** Little-endian encoding and decoding of the numbers stored in index files.
** Every on-disk number of the engine is read and written through these
** helpers; nothing casts a byte pointer to a wider type, so the code is
** independent of the host's alignment rules and byte order.
**
** Layout of this file: 16-bit, 32-bit, then 64-bit floating-point values.
*/
#ifndef ZX_MDX_LE_H
#define ZX_MDX_LE_H

#include <stdint.h>
#include <string.h>

static inline uint16_t leGet16(const uint8_t* p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}

static inline void lePut16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static inline uint32_t leGet32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) |
         ((uint32_t)p[3] << 24);
}

static inline void lePut32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* IEEE doubles travel as their 64-bit pattern, low byte first. */
static inline double leGetDouble(const uint8_t* p) {
  uint64_t bits = (uint64_t)leGet32(p) | ((uint64_t)leGet32(p + 4) << 32);
  double d;
  memcpy(&d, &bits, sizeof d);
  return d;
}

static inline void lePutDouble(uint8_t* p, double d) {
  uint64_t bits;
  memcpy(&bits, &d, sizeof bits);
  lePut32(p, (uint32_t)bits);
  lePut32(p + 4, (uint32_t)(bits >> 32));
}

#endif
