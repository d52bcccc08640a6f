// kxData: allocation, buffer layout, reset, keyframes, copy and the
// workspace stack.
#include <algorithm>
#include <cstring>
#include <limits>

#include "kivaro.h"
#include "layout.h"
#include "memory_internal.h"

//---------------------------------- layout ------------------------------------

// Bound of the entries of one sparse row. A contact, connect, weld or
// distance row spans the dof chains of two bodies, a joint row (equality,
// limit, friction loss) the dofs of its joints, each within one chain; a
// tendon row may span any dofs. The depth of dof i is the length of row i
// of the sparse inertia (the dof and its ancestors); a model whose inertia
// addresses are out of order gets nv.
static std::int64_t sparseRowBound(const kxModel* m) {
  const std::int64_t nv = m->nv;
  if (m->ntendon > 0 || !m->dof_Madr) {
    return nv;
  }
  std::int64_t depth = 0;
  for (int i = 0; i < m->nv; i++) {
    const std::int64_t n =
        static_cast<std::int64_t>(i + 1 < m->nv ? m->dof_Madr[i + 1] : m->nM) - m->dof_Madr[i];
    if (n < 1 || n > nv) {
      return nv;
    }
    depth = n > depth ? n : depth;
  }
  return 2 * depth < nv ? 2 * depth : nv;
}

// Walk the array table of the data with the model's sizes in scope under
// their own names and the layout's sizes for a dense or a sparse solver.
// With a null base only the total is computed.
static kxLayoutTotal walkData(const kxModel* m, kxData* d, char* base, bool dense) {
  KX_MODEL_SIZE_LOCALS(m)
  const std::int64_t njrow = dense ? nv : sparseRowBound(m);
  const std::int64_t njdense = dense ? njmax : 0;
  const std::int64_t nedense = dense ? std::int64_t{m->nemax} : 0;
  kxLayoutTotal total;
#define KX_LAYOUT_(type, name, rows, cols)                                                 \
  {                                                                                        \
    std::int64_t start =                                                                   \
        total.add(static_cast<std::int64_t>(alignof(type)), sizeof(type), (rows), (cols)); \
    if (d && total.ok)                                                                     \
      d->name = reinterpret_cast<type*>(base + start);                                     \
  }
  KX_DATA_ARRAYS(KX_LAYOUT_)
#undef KX_LAYOUT_
  return total;
}

kxLayoutTotal kx_dataBufferTotal(const kxModel* m) {
  return walkData(m, nullptr, nullptr, !kx_isSparse(m));
}

bool kx_layoutData(const kxModel* m, kxData* d) {
  const bool dense = !kx_isSparse(m);
  kxLayoutTotal total = walkData(m, nullptr, nullptr, dense);
  if (!total.ok || total.offset != d->nbuffer) {
    kxu_error("kxData buffer size mismatch");
    return false;
  }
  walkData(m, d, static_cast<char*>(d->buffer), dense);
  return true;
}

bool kx_dataDense(const kxData* d) {
  return d->njdense > 0 || d->nedense > 0;
}

std::int64_t kx_dataJacobianCapacity(const kxData* d) {
  return d->efc_JT - d->efc_J;
}

//---------------------------------- reset -------------------------------------

static void clearArray(kxNum* a, int n) {
  if (n > 0) {
    std::memset(a, 0, sizeof(kxNum) * static_cast<std::size_t>(n));
  }
}

static void resetData(const kxModel* m, kxData* d, unsigned char fill) {
  d->pstack = 0;
  d->maxuse_stack = 0;
  d->maxuse_con = 0;
  d->maxuse_efc = 0;
  std::memset(d->nwarning, 0, sizeof(d->nwarning));
  std::memset(d->warning_info, 0, sizeof(d->warning_info));
  std::memset(d->timer_ncall, 0, sizeof(d->timer_ncall));
  std::memset(d->timer_duration, 0, sizeof(d->timer_duration));
  d->solver_iter = 0;
  std::memset(d->solver_trace, 0, sizeof(d->solver_trace));
  std::memset(d->solver_fwdinv, 0, sizeof(d->solver_fwdinv));
  d->ne = d->nf = d->nefc = d->ncon = 0;
  d->nisland = 0;
  d->factor_pending = 0;
  d->time = 0;
  d->energy[0] = d->energy[1] = 0;
  d->noise_state = d->noise_seed;

  if (d->nbuffer > 0) {
    std::memset(d->buffer, fill, static_cast<std::size_t>(d->nbuffer));
  }
  if (m->nq > 0) {
    std::memcpy(d->qpos, m->qpos0, sizeof(kxNum) * static_cast<std::size_t>(m->nq));
  }

  // A debug fill pattern must not reach the inputs of the pipeline.
  if (fill) {
    clearArray(d->qvel, m->nv);
    clearArray(d->act, m->na);
    clearArray(d->ctrl, m->nu);
    clearArray(d->qfrc_applied, m->nv);
    clearArray(d->xfrc_applied, 6 * m->nbody);
    clearArray(d->qacc, m->nv);
    clearArray(d->act_dot, m->na);
    clearArray(d->userdata, m->nuserdata);
    clearArray(d->sensordata, m->nsensordata);
  }

  // Mocap bodies start at their model pose. An id outside the data's mocap
  // rows would write past them; such a model is not simulated.
  for (int i = 0; i < m->nbody; i++) {
    int id = m->body_mocapid[i];
    if (id >= 0 && id < m->nmocap) {
      std::memcpy(d->mocap_pos + 3 * id, m->body_pos + 3 * i, 3 * sizeof(kxNum));
      std::memcpy(d->mocap_quat + 4 * id, m->body_quat + 4 * i, 4 * sizeof(kxNum));
    }
  }
}

void kx_resetData(const kxModel* m, kxData* d) {
  resetData(m, d, 0);
}

void kx_resetDataDebug(const kxModel* m, kxData* d, unsigned char debug_value) {
  resetData(m, d, debug_value);
}

void kx_resetDataKeyframe(const kxModel* m, kxData* d, int key) {
  resetData(m, d, 0);
  if (key < 0 || key >= m->nkey) {
    return;
  }
  d->time = m->key_time[key];
  const std::size_t k = static_cast<std::size_t>(key);
  if (m->nq > 0) {
    std::memcpy(d->qpos, m->key_qpos + k * m->nq, sizeof(kxNum) * m->nq);
  }
  if (m->nv > 0) {
    std::memcpy(d->qvel, m->key_qvel + k * m->nv, sizeof(kxNum) * m->nv);
  }
  if (m->na > 0) {
    std::memcpy(d->act, m->key_act + k * m->na, sizeof(kxNum) * m->na);
  }
}

void kx_seedNoise(kxData* d, unsigned seed) {
  d->noise_seed = seed;
  d->noise_state = seed;
}

//---------------------------------- allocation --------------------------------

static kxData* makeData(const kxModel* m, bool dense) {
  // Sizes are checked before anything is allocated.
  if (const char* bad = kx_negativeModelSize(m)) {
    kxu_error_s("Negative size '%s' in kxModel", bad);
    return nullptr;
  }
  kxLayoutTotal total = walkData(m, nullptr, nullptr, dense);
  if (!total.ok) {
    kxu_error("kxData buffer is too large");
    return nullptr;
  }
  // The stack's byte size must fit an int as the buffer's does: a model
  // read from a file must not ask for an unbounded stack.
  kxLayoutTotal stackTotal;
  stackTotal.add(sizeof(kxNum), sizeof(kxNum), m->nstack, 1);
  if (!stackTotal.ok) {
    kxu_error("kxData stack is too large");
    return nullptr;
  }

  kxData* d = static_cast<kxData*>(kx_allocRaw(sizeof(kxData)));
  if (!d) {
    kxu_error("Could not allocate memory");
    kxu_error("Could not allocate kxData");
    return nullptr;
  }
  std::memset(d, 0, sizeof(kxData));
  d->noise_seed = 1;
  d->nstack = m->nstack;
  d->nbuffer = static_cast<int>(total.offset);
  d->njrow = static_cast<int>(dense ? m->nv : sparseRowBound(m));
  d->njdense = dense ? m->njmax : 0;
  d->nedense = dense ? m->nemax : 0;

  d->buffer = kx_allocRaw(static_cast<std::size_t>(d->nbuffer));
  if (!d->buffer) {
    kxu_free(d);
    kxu_error("Could not allocate memory");
    kxu_error("Could not allocate kxData buffer");
    return nullptr;
  }
  d->stack = static_cast<kxNum*>(kx_allocRaw(sizeof(kxNum) * static_cast<std::size_t>(d->nstack)));
  if (!d->stack) {
    kxu_free(d->buffer);
    kxu_free(d);
    kxu_error("Could not allocate memory");
    kxu_error("Could not allocate kxData stack");
    return nullptr;
  }

  walkData(m, d, static_cast<char*>(d->buffer), dense);
  resetData(m, d, 0);
  return d;
}

kxData* kx_makeData(const kxModel* m) {
  return makeData(m, !kx_isSparse(m));
}

void kx_deleteData(kxData* d) {
  if (!d) {
    return;
  }
  kxu_free(d->buffer);
  kxu_free(d->stack);
  kxu_free(d);
}

kxData* kx_copyData(kxData* dest, const kxModel* m, const kxData* src) {
  if (dest == src) {
    return dest;
  }
  kxData* made = nullptr;
  if (!dest) {
    dest = made = makeData(m, kx_dataDense(src));
    if (!dest) {
      return nullptr;
    }
  }
  const char* problem = nullptr;
  if (dest->nbuffer != src->nbuffer) {
    problem = "dest and src data buffers have different size";
  } else if (dest->nstack != src->nstack) {
    problem = "dest and src stacks have different size";
  } else if (src->pstack != 0) {
    problem = "Attempting to copy kxData while stack is in use";
  } else {
    // The arrays of dest are laid out again from m in the layout of src: a
    // model of another layout would point them past the buffer or the stack.
    kxLayoutTotal total = walkData(m, nullptr, nullptr, kx_dataDense(src));
    if (!total.ok || total.offset != dest->nbuffer || m->nstack != dest->nstack) {
      problem = "kxData buffer size mismatch";
    }
  }
  if (problem) {
    kx_deleteData(made);
    kxu_error(problem);
    return nullptr;
  }

  // The header is copied whole, then the destination gets its own buffer and
  // stack back: two data objects never share memory.
  void* buffer = dest->buffer;
  kxNum* stack = dest->stack;
  std::memcpy(dest, src, sizeof(kxData));
  dest->buffer = buffer;
  dest->stack = stack;
  walkData(m, dest, static_cast<char*>(buffer), kx_dataDense(src));
  if (dest->nbuffer > 0) {
    std::memcpy(dest->buffer, src->buffer, static_cast<std::size_t>(dest->nbuffer));
  }
  return dest;
}

//---------------------------------- stack -------------------------------------

kxNum* kx_stackAlloc(kxData* d, int size) {
  if (size == 0) {
    return nullptr;
  }
  if (size < 0) {
    kxu_error_i("Invalid stack request of %d elements", size);
    return nullptr;
  }
  // Compared as a difference, which cannot overflow for 0 <= pstack <= nstack.
  if (size > d->nstack - d->pstack) {
    kxu_error("Stack overflow");
    return nullptr;
  }
  kxNum* result = d->stack + d->pstack;
  d->pstack += size;
  if (d->pstack > d->maxuse_stack) {
    d->maxuse_stack = d->pstack;
  }
#ifdef KIVARO_ASSERTIONS
  // Checking builds hand out every block as NaN: a read of stack memory
  // before it was written then shows in the results, instead of silently
  // taking what an earlier step (or an earlier data state) left there.
  std::fill_n(result, size, std::numeric_limits<kxNum>::quiet_NaN());
#endif
  return result;
}
