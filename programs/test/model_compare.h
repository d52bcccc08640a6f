// Field-by-field comparison of two compiled models: the sizes, every array
// in buffer order, the simulation options and the visual records, with the
// largest difference and the name of the field where it occurs.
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

// The first value of a member, a scalar or an array.
template <typename T>
const T* first(const T& x) {
  return &x;
}
template <typename T, int N>
const T* first(const T (&x)[N]) {
  return x;
}

struct Comparison {
  kxNum max = 0;
  char* field;
  int fieldsize;

  // A field of a record is named record.field.
  void add(kxNum a, kxNum b, const char* name, const char* record = nullptr) {
    const kxNum diff = difference(a, b);
    if (diff > max) {
      max = diff;
      std::snprintf(field, static_cast<std::size_t>(fieldsize), "%s%s%s", record ? record : "",
                    record ? "." : "", name);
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
    KX_MODEL_SIZE_LOCALS(a)
#define KXT_ARRAY_(type, name, rows, cols)                                        \
  for (long long i = 0; i < static_cast<long long>(rows) * (cols); i++) {         \
    c.add(static_cast<kxNum>(a->name[i]), static_cast<kxNum>(b->name[i]), #name); \
  }
    KX_MODEL_ARRAYS(KXT_ARRAY_)
#undef KXT_ARRAY_
  }

  const kxOption& x = a->opt;
  const kxOption& y = b->opt;
#define KXT_OPT_(type, name, n, file, list)                                                   \
  for (int i = 0; i < (n); i++) {                                                             \
    c.add(static_cast<kxNum>(first(x.name)[i]), static_cast<kxNum>(first(y.name)[i]), #name); \
  }
  KX_OPTION_FIELDS(KXT_OPT_)
#undef KXT_OPT_

#define KXT_VISUAL_FIELD_(type, name, n)                                                     \
  for (int i = 0; i < (n); i++) {                                                            \
    c.add(static_cast<kxNum>(first(v.name)[i]), static_cast<kxNum>(first(w.name)[i]), #name, \
          record);                                                                           \
  }
#define KXT_VISUAL_RECORD_(name, FIELDS) \
  {                                      \
    const char* record = #name;          \
    const auto& v = a->vis.name;         \
    const auto& w = b->vis.name;         \
    FIELDS(KXT_VISUAL_FIELD_)            \
  }
  KX_VISUAL_RECORDS(KXT_VISUAL_RECORD_)
#undef KXT_VISUAL_RECORD_
#undef KXT_VISUAL_FIELD_
  return c.max;
}

}  // namespace kxtest_program

#endif  // KIVARO_PROGRAMS_TEST_MODEL_COMPARE_H_
