// Shared by the model file and validation tests: error and warning handlers
// that record (errors throw, as a host that recovers would), an allocation
// counter behind kxu_user_malloc, and comparison of two models.
#ifndef KIVARO_TESTS_ENGINE_IO_TEST_SUPPORT_H_
#define KIVARO_TESTS_ENGINE_IO_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "kivaro.h"

namespace kxtest {

inline std::string& lastWarning() {
  static std::string text;
  return text;
}
inline long& liveBlocks() {
  static long n = 0;
  return n;
}
inline long& allocCalls() {
  static long n = 0;
  return n;
}

inline void recordWarning(const char* msg) {
  lastWarning() = msg;
}
inline void* countingMalloc(std::size_t size) {
  void* p = std::malloc(size);  // 16-byte aligned on this platform
  if (p) {
    liveBlocks()++;
    allocCalls()++;
  }
  return p;
}
inline void countingFree(void* p) {
  if (p) {
    liveBlocks()--;
    std::free(p);
  }
}

// Installs the handlers for one test and checks at the end that every block
// the engine allocated was released.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    liveBlocks() = 0;
    allocCalls() = 0;
    lastWarning().clear();
    kxu_user_error = throwEngineError;
    kxu_user_warning = recordWarning;
    kxu_user_malloc = countingMalloc;
    kxu_user_free = countingFree;
  }
  void TearDown() override {
    kxu_clearHandlers();
    EXPECT_EQ(liveBlocks(), 0) << "engine blocks still allocated";
  }
};

// The message of the engine error that f raises, or "" when it raises none.
inline std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EngineError& e) {
    return e.what();
  }
  return "";
}

// The bytes kx_saveModel writes into memory.
inline std::vector<unsigned char> saveBytes(const kxModel* m, unsigned char fill = 0) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(kx_sizeModel(m)), fill);
  kx_saveModel(m, nullptr, bytes.data(), static_cast<int>(bytes.size()));
  return bytes;
}

// Sizes, records, layout and buffer of two models agree, and their buffers
// are distinct.
inline void expectSameModel(const kxModel* a, const kxModel* b) {
  ASSERT_TRUE(a && b);
#define KX_EXPECT_SIZE_(name) EXPECT_EQ(a->name, b->name) << #name;
  KX_MODEL_SIZES(KX_EXPECT_SIZE_)
#undef KX_EXPECT_SIZE_
  EXPECT_EQ(0, std::memcmp(&a->opt, &b->opt, offsetof(kxOption, enableflags) + sizeof(int)));
  EXPECT_EQ(0, std::memcmp(&a->vis, &b->vis, sizeof(kxVisual)));
  EXPECT_EQ(0, std::memcmp(&a->stat, &b->stat, sizeof(kxStatistic)));
  if (a->nbuffer == b->nbuffer && a->nbuffer > 0) {
    EXPECT_EQ(0, std::memcmp(a->buffer, b->buffer, static_cast<std::size_t>(a->nbuffer)));
  }
  EXPECT_NE(a->buffer, b->buffer);
  const char* abase = static_cast<const char*>(a->buffer);
  const char* bbase = static_cast<const char*>(b->buffer);
#define KX_EXPECT_LAYOUT_(type, name, rows, cols)           \
  EXPECT_EQ(reinterpret_cast<const char*>(a->name) - abase, \
            reinterpret_cast<const char*>(b->name) - bbase) \
      << #name;
  KX_MODEL_ARRAYS(KX_EXPECT_LAYOUT_)
#undef KX_EXPECT_LAYOUT_
}

}  // namespace kxtest

#endif  // KIVARO_TESTS_ENGINE_IO_TEST_SUPPORT_H_
