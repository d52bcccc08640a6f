// Linear congruential generator with 15-bit output:
//   state = state * 1103515245 + 12345  (mod 2^32)
//   result = (state / 65536) mod 32768
// The high bits are returned because the low bits of a power-of-two modulus
// generator have short periods.
#include "random.h"

#include <cstdint>

static std::uint32_t rand_state = 1;

int kx_rand(void) {
  rand_state = rand_state * 1103515245u + 12345u;
  return static_cast<int>((rand_state >> 16) & 0x7fffu);
}

void kx_srand(unsigned seed) {
  rand_state = static_cast<std::uint32_t>(seed);
}
