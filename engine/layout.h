// Buffer layout of kxModel and kxData, driven by the array tables of the
// public headers so that layout, copy, save and printing cannot drift apart.
//
// Rule: a running offset starts at the buffer; for each array in table order
// the offset advances to the next multiple of the element's alignment, the
// pointer is set there, and the offset advances by rows x columns elements.
// The buffer itself is 8-byte aligned, so offsets equal addresses modulo 8.
#ifndef KIVARO_ENGINE_LAYOUT_H_
#define KIVARO_ENGINE_LAYOUT_H_

#include <climits>
#include <cstdint>

#include "kivaro.h"

// Running total of a layout in 64-bit arithmetic; `ok` turns false as soon as
// the total leaves the range of int (the type of nbuffer).
struct kxLayoutTotal {
  std::int64_t offset = 0;
  bool ok = true;

  // Reserve rows x cols elements of the given size and alignment; returns
  // the start offset of the block.
  std::int64_t add(std::int64_t align, std::int64_t elem, std::int64_t rows, std::int64_t cols) {
    if (!ok) {
      return 0;
    }
    std::int64_t start = (offset + align - 1) / align * align;
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &count) ||
        __builtin_mul_overflow(count, elem, &bytes) || start + bytes > INT_MAX) {
      ok = false;
      return 0;
    }
    offset = start + bytes;
    return start;
  }
};

// Name of the first negative size of m among the 49, or null.
const char* kx_negativeModelSize(const kxModel* m);

// Byte total of the model buffer for the 40 allocation sizes stored in m.
kxLayoutTotal kx_modelBufferTotal(const kxModel* m);

// Assign the 228 array pointers inside m->buffer. Returns false (after
// reporting "kxModel buffer size mismatch") when the total differs from
// m->nbuffer.
bool kx_layoutModel(kxModel* m);

// Byte total of the data buffer of model m.
kxLayoutTotal kx_dataBufferTotal(const kxModel* m);

// Assign the 93 array pointers inside d->buffer. Returns false (after
// reporting "kxData buffer size mismatch") when the total differs from
// d->nbuffer.
bool kx_layoutData(const kxModel* m, kxData* d);

// Whether d was laid out for a dense solver (efc_AR, e_ARchol, fc_e_rect and
// fc_AR of njmax and nemax rows, recorded in njdense and nedense). False for
// njmax = nemax = 0, where both layouts agree.
bool kx_dataDense(const kxData* d);

// Elements of efc_J (and of efc_colind, efc_JT, efc_colind_T) in d's layout:
// njmax * nv dense, njmax times the sparse row bound otherwise.
std::int64_t kx_dataJacobianCapacity(const kxData* d);

#endif  // KIVARO_ENGINE_LAYOUT_H_
