// Field-by-field comparison of two compiled models: the sizes, every array
// in buffer order and the simulation options, with the largest difference
// and the name of the field where it occurs.
#ifndef KIVARO_PROGRAMS_TEST_MODEL_COMPARE_H_
#define KIVARO_PROGRAMS_TEST_MODEL_COMPARE_H_

#include <cmath>
#include <cstdio>

#include "kivaro.h"

namespace kxtest_program {

// |a - b|, relative to the larger magnitude when that exceeds 1. A NaN on
// exactly one side counts as 1, NaN on both as no difference.
inline kxNum difference(kxNum a, kxNum b) {
  const bool nana = std::isnan(a), nanb = std::isnan(b);
  if (nana || nanb) {
    return nana && nanb ? 0 : 1;
  }
  const kxNum scale = kxu_max(std::fabs(a), std::fabs(b));
  return scale > 1 ? std::fabs(a - b) / scale : std::fabs(a - b);
}

struct Comparison {
  kxNum max = 0;
  char* field;
  int fieldsize;

  void add(kxNum a, kxNum b, const char* name) {
    const kxNum diff = difference(a, b);
    if (diff > max) {
      max = diff;
      std::snprintf(field, static_cast<std::size_t>(fieldsize), "%s", name);
    }
  }
};

// The largest difference between models a and b; field (fieldsize
// characters) receives the name of its field. Differing sizes give 1 and
// the first size that differs; array dimensions come from a's sizes.
inline kxNum compareModels(const kxModel* a, const kxModel* b, char* field, int fieldsize) {
#define KXT_SIZE_(name)                                                     \
  if (a->name != b->name) {                                                 \
    std::snprintf(field, static_cast<std::size_t>(fieldsize), "%s", #name); \
    return 1;                                                               \
  }
  KX_MODEL_SIZES(KXT_SIZE_)
#undef KXT_SIZE_

  Comparison c{0, field, fieldsize};
  {
    // Array dimensions are written in terms of the size names.
#define KXT_LOCAL_(name) [[maybe_unused]] const long long name = a->name;
    KX_MODEL_SIZES(KXT_LOCAL_)
#undef KXT_LOCAL_
#define KXT_ARRAY_(type, name, rows, cols)                                        \
  for (long long i = 0; i < static_cast<long long>(rows) * (cols); i++) {         \
    c.add(static_cast<kxNum>(a->name[i]), static_cast<kxNum>(b->name[i]), #name); \
  }
    KX_MODEL_ARRAYS(KXT_ARRAY_)
#undef KXT_ARRAY_
  }

  const kxOption& x = a->opt;
  const kxOption& y = b->opt;
#define KXT_OPT_(name) c.add(static_cast<kxNum>(x.name), static_cast<kxNum>(y.name), #name);
  KXT_OPT_(timestep)
  KXT_OPT_(apirate)
  KXT_OPT_(tolerance)
  KXT_OPT_(impratio)
  KXT_OPT_(density)
  KXT_OPT_(viscosity)
  KXT_OPT_(o_margin)
  KXT_OPT_(mpr_tolerance)
  KXT_OPT_(mpr_iterations)
  KXT_OPT_(integrator)
  KXT_OPT_(collision)
  KXT_OPT_(impedance)
  KXT_OPT_(reference)
  KXT_OPT_(solver)
  KXT_OPT_(iterations)
  KXT_OPT_(disableflags)
  KXT_OPT_(enableflags)
#undef KXT_OPT_
  for (int i = 0; i < 3; i++) {
    c.add(x.gravity[i], y.gravity[i], "gravity");
  }
  for (int i = 0; i < 3; i++) {
    c.add(x.wind[i], y.wind[i], "wind");
  }
  for (int i = 0; i < 3; i++) {
    c.add(x.magnetic[i], y.magnetic[i], "magnetic");
  }
  for (int i = 0; i < 2; i++) {
    c.add(x.o_solref[i], y.o_solref[i], "o_solref");
  }
  for (int i = 0; i < 3; i++) {
    c.add(x.o_solimp[i], y.o_solimp[i], "o_solimp");
  }
  return c.max;
}

}  // namespace kxtest_program

#endif  // KIVARO_PROGRAMS_TEST_MODEL_COMPARE_H_
