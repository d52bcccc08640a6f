// Engine memory: rounding, alignment, user allocators, and allocation
// failures that leave nothing half-built behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixtures/handlers.h"
#include "kivaro.h"

namespace {

using kxtest::RecordingHandlers;

TEST(Memory, DefaultAllocatorRoundsUpToMultiplesOf8AndAligns) {
  struct Case {
    size_t request, atLeast;
  };
  // Each expected size is the request rounded up to a multiple of 8, so 1001 becomes 1008, and a
  // request of zero still gets 8 bytes. It is a lower bound because malloc_usable_size may report
  // more than was asked for.
  for (Case c : {Case{13, 16}, Case{16, 16}, Case{1, 8}, Case{0, 8}, Case{1001, 1008}}) {
    void* p = kxu_malloc(c.request);
    ASSERT_NE(p, nullptr) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    EXPECT_GE(malloc_usable_size(p), c.atLeast) << c.request;
    kxu_free(p);
  }
  kxu_free(nullptr);
}

TEST(Memory, RequestsThatWouldWrapWhenRoundedFail) {
  RecordingHandlers rec;
  // Adding 7 to SIZE_MAX - 3 wraps to 3, which would round down to a zero-byte request and appear
  // to succeed. SIZE_MAX - 7 is already a multiple of 8, so there the huge size itself has to be
  // refused.
  for (size_t huge : {SIZE_MAX, SIZE_MAX - 3, SIZE_MAX - 7}) {
    EXPECT_EQ(kxu_malloc(huge), nullptr);
  }
  ASSERT_EQ(rec.errors().size(), 3u);
  EXPECT_EQ(rec.errors()[0], "Could not allocate memory");
}

// Counting hooks: every block handed out is returned, and failures can be
// injected at the n-th request.
struct CountingAllocator {
  // State lives in function-local statics because the hooks are plain function pointers, and their
  // lambdas can't capture an instance.
  static std::map<void*, size_t>& live() {
    static std::map<void*, size_t> l;
    return l;
  }
  static int& calls() {
    static int c = 0;
    return c;
  }
  static int& failAt() {
    static int f = -1;
    return f;
  }
  static std::vector<size_t>& requests() {
    static std::vector<size_t> r;
    return r;
  }
  // The statics outlive each instance, so they are reset here. Set failAt() only after
  // construction; -1 matches no call, since counting starts at 0.
  CountingAllocator() {
    live().clear();
    requests().clear();
    calls() = 0;
    failAt() = -1;
    kxu_user_malloc = [](size_t n) -> void* {
      requests().push_back(n);
      // The index is zero-based and advances on failures too, so exactly one request fails. That
      // request has already been recorded in requests().
      if (calls()++ == failAt())
        return nullptr;
      // aligned_alloc expects a size that is a multiple of the alignment.
      void* p = aligned_alloc(8, (n + 7) / 8 * 8);
      live()[p] = n;
      return p;
    };
    kxu_user_free = [](void* p) {
      if (!p)
        return;
      // On a mismatch the ASSERT returns from the lambda, so an unknown pointer never reaches
      // free().
      ASSERT_EQ(live().erase(p), 1u) << "freed a block the allocator never gave";
      free(p);
    };
  }
  ~CountingAllocator() {
    kxu_user_malloc = nullptr;
    kxu_user_free = nullptr;
  }
};

kxModel* smallModel() {
  return kx_makeModel(2, 2, 1, 0, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10);
}

TEST(Memory, UserAllocatorSeesEveryModelAndDataBlock) {
  CountingAllocator alloc;
  kxModel* m = smallModel();
  m->nstack = 100;
  m->nM = 3;
  kxData* d = kx_makeData(m);
  // Model record and buffer, data record, buffer and stack.
  EXPECT_EQ(alloc.live().size(), 5u);
  EXPECT_EQ(alloc.requests()[0], sizeof(kxModel));
  EXPECT_EQ(alloc.requests()[1], (static_cast<size_t>(m->nbuffer) + 7) / 8 * 8);  // rounded
  kx_deleteData(d);
  kx_deleteModel(m);
  EXPECT_TRUE(alloc.live().empty());
}

// The documented rounding holds with a user allocator too: it is asked for
// whole multiples of 8 bytes.
TEST(Memory, UserAllocatorGetsRoundedRequests) {
  CountingAllocator alloc;
  const struct { size_t asked, given; } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {17, 24}};
  for (const auto& c : cases) {
    void* p = kxu_malloc(c.asked);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(alloc.requests().back(), c.given) << c.asked;
    kxu_free(p);
  }
}

TEST(Memory, FailedMakeLeavesNothingBehind) {
  struct Case {
    int failAt;
    std::vector<std::string> messages;
  };
  // A failure is reported twice: first by the allocator, then by the maker that names the block it
  // was after.
  const std::vector<Case> modelCases = {
      {0, {"Could not allocate memory", "Could not allocate kxModel"}},
      {1, {"Could not allocate memory", "Could not allocate kxModel buffer"}},
  };
  const std::vector<Case> dataCases = {
      {0, {"Could not allocate memory", "Could not allocate kxData"}},
      {1, {"Could not allocate memory", "Could not allocate kxData buffer"}},
      {2, {"Could not allocate memory", "Could not allocate kxData stack"}},
  };
  for (const Case& c : modelCases) {
    CountingAllocator alloc;
    RecordingHandlers rec;
    alloc.failAt() = c.failAt;
    EXPECT_EQ(smallModel(), nullptr);
    EXPECT_EQ(rec.errors(), c.messages);
    EXPECT_TRUE(alloc.live().empty()) << c.failAt;
  }
  for (const Case& c : dataCases) {
    CountingAllocator alloc;
    kxModel* m = smallModel();
    m->nstack = 10;
    RecordingHandlers rec;
    alloc.failAt() = 2 + c.failAt;  // the model took the first two blocks
    EXPECT_EQ(kx_makeData(m), nullptr);
    EXPECT_EQ(rec.errors(), c.messages);
    // A failed kx_makeData leaves the model with the caller, who must still delete it.
    kx_deleteModel(m);
    EXPECT_TRUE(alloc.live().empty()) << c.failAt;
  }
}

TEST(Memory, ThrowingHandlerLeaksNothing) {
  // Requests 0 and 1 belong to the model, 2 to 4 to the data record, buffer and stack.
  for (int failAt = 0; failAt < 5; failAt++) {
    CountingAllocator alloc;
    kxModel* m = nullptr;
    kxData* d = nullptr;
    alloc.failAt() = failAt;
    {
      kxtest::ThrowingErrorHandler thrower;
      try {
        m = smallModel();
        m->nstack = 10;
        d = kx_makeData(m);
      } catch (const kxtest::EngineError& e) {
        // The handler throws on the first message, so the maker's own second message is never
        // reached.
        EXPECT_STREQ(e.what(), "Could not allocate memory");
      }
    }
    // Whichever maker threw left its pointer null, so both deletes must accept null.
    kx_deleteData(d);
    kx_deleteModel(m);
    EXPECT_TRUE(alloc.live().empty()) << failAt;
  }
}

}  // namespace
