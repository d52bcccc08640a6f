// Linear congruential generator with 15-bit output:
//   state = state * 1103515245 + 12345  (mod 2^32)
//   result = (state / 65536) mod 32768
// The high bits are returned because the low bits of a power-of-two modulus
// generator have short periods.
#include "random.h"

#include <cstdint>

static std::uint32_t rand_state = 1;

int kx_randState(unsigned* state) {
  std::uint32_t s = static_cast<std::uint32_t>(*state) * 1103515245u + 12345u;
  *state = s;
  return static_cast<int>((s >> 16) & 0x7fffu);
}

int kx_rand(void) {
  unsigned s = rand_state;
  const int r = kx_randState(&s);
  rand_state = static_cast<std::uint32_t>(s);
  return r;
}

void kx_srand(unsigned seed) {
  rand_state = static_cast<std::uint32_t>(seed);
}
