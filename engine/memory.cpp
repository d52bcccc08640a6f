// Engine memory: every model, data and scene allocation goes through here,
// so that a host can redirect it with kxu_user_malloc / kxu_user_free.
#include <cstdint>
#include <cstdlib>

#include "kivaro.h"
#include "memory_internal.h"

void* kx_allocRaw(std::size_t bytes) {
  // A request of 0 bytes still gets a real block of 8 bytes: a null result
  // would read as a failure. Rounding to a multiple of 8 must not wrap.
  if (bytes > SIZE_MAX - 7) {
    return nullptr;
  }
  std::size_t rounded = bytes == 0 ? 8 : (bytes + 7) & ~static_cast<std::size_t>(7);
  if (kxu_user_malloc) {
    return kxu_user_malloc(rounded);
  }
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(8, rounded);
}

void* kxu_malloc(size_t size) {
  void* ptr = kx_allocRaw(size);
  if (!ptr) {
    kxu_error("Could not allocate memory");
  }
  return ptr;
}

void kxu_free(void* ptr) {
  if (kxu_user_free) {
    kxu_user_free(ptr);
  } else {
    std::free(ptr);
  }
}
