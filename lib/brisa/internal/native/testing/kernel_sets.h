// Test helpers of the kernel tests: the kernel sets to run every table against, and inputs
// copied into exactly sized heap buffers so that the sanitizers catch any read past them.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/internal/cpu/cpu.h"
#include "lib/brisa/internal/native/kernels.h"

namespace brisa::internal::native::testing {

// A kernel's return for a failure with the given error code.
constexpr int64_t Err(uint64_t code) { return -static_cast<int64_t>(code); }

// The scan flags that skip without validating.
inline constexpr uint64_t kNoValidate = uint64_t{1} << types::B_NO_VALIDATE_JSON;

// The SSE set always, the AVX2 set where the processor has it.
inline std::vector<const Kernels*> AllSets() {
  std::vector<const Kernels*> sets{&sse::Use()};
  if (cpu::Detect().HasAVX2) sets.push_back(&avx2::Use());
  return sets;
}

inline std::string SetName(const ::testing::TestParamInfo<const Kernels*>& info) {
  return info.param->name;
}

// A copy of a text in a heap block of exactly its size.
class Exact {
 public:
  explicit Exact(std::string_view s)
      : n_(static_cast<int64_t>(s.size())), p_(new char[s.empty() ? 1 : s.size()]) {
    if (!s.empty()) std::memcpy(p_.get(), s.data(), s.size());
  }
  const char* data() const { return p_.get(); }
  int64_t size() const { return n_; }
  types::TextRef ref() const { return types::TextRef{p_.get(), n_}; }

 private:
  int64_t n_;
  std::unique_ptr<char[]> p_;
};

// The fixture of the tables that run once per kernel set.
class KernelSetTest : public ::testing::TestWithParam<const Kernels*> {
 protected:
  const Kernels& k() const { return *GetParam(); }
};

}  // namespace brisa::internal::native::testing
