// Allocation rule shared by kxu_malloc and the model and data allocators.
#ifndef KIVARO_ENGINE_MEMORY_INTERNAL_H_
#define KIVARO_ENGINE_MEMORY_INTERNAL_H_

#include <cstddef>

// Block of at least `bytes` bytes, 8-byte aligned, through kxu_user_malloc
// when it is set; null on failure, without reporting. The caller frees what
// it already holds before it reports, so that a throwing error handler
// cannot leak a half-built object.
void* kx_allocRaw(std::size_t bytes);

#endif  // KIVARO_ENGINE_MEMORY_INTERNAL_H_
