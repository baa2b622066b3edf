// A decode that runs out of memory gives back what it took before it returns: under an
// address-space limit a large document fails back to its caller (as the exception or as an
// error), the heap in use is back at its level before the call, a small decode then succeeds,
// and a second large decode under the limit fails back to its caller again. Each case runs in a
// fresh run of this binary with the back end chosen by its environment, and with the generated
// routines' unwind tables off: a failed allocation that reached a generated frame ends it.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/decoder/generic/generic.h"
#if BRISA_HAVE_JIT
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#endif
#include "lib/rtype/any.h"
#include "lib/rtype/record.h"
#include "testing/memory_hoard.h"

namespace memory_release_test {

// A typed record whose one member is untyped: the typed routine hands each member's value to
// the untyped decoder.
struct Holder {
  rtype::Any K;
};
RTYPE_RECORD(Holder, RTYPE_FIELD(K, R"(json:"k")"));

}  // namespace memory_release_test

namespace brisa {
namespace {

constexpr char kChildCase[] = "BRISA_MEMORY_RELEASE_CASE";
// The child's exit codes.
constexpr int kReleased = 0;      // both decodes failed back to the caller and gave back all
constexpr int kCaseDecoded = 3;   // the limit was not met: the case shows nothing
constexpr int kHeld = 4;          // the heap in use stayed above its level before the call
constexpr int kSmallFailed = 5;   // a small decode after the failed one did not succeed
constexpr size_t kSmallBytes = 4096;
constexpr size_t kSlack = size_t{2} << 20;

// [{"k":"v-0000000"},...] (nested: [{"k":{"k":"v-0000000"}},...]): many small records, whose
// trees take many times the text's size.
std::string releaseDocument(size_t bytes, bool nested) {
  std::string s = "[";
  char buf[64];
  for (size_t i = 0; s.size() < bytes; i++) {
    snprintf(buf, sizeof buf, nested ? R"(%s{"k":{"k":"v-%07zu"}})" : R"(%s{"k":"v-%07zu"})",
             i > 0 ? "," : "", i);
    s += buf;
  }
  return s + "]";
}

// The bytes the allocator has handed out and not yet been given back.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// One decode of text into a fresh target, destroyed before this returns: whether it failed
// back to the caller (an exception or an error).
template <typename T>
bool failsBack(const std::string& text, bool interpreter) {
  const size_t before = heapInUse();
  auto v = std::make_unique<T>();
  bool failed = false;
  try {
    if constexpr (std::is_same_v<T, rtype::Any>) {
      if (interpreter) {
        failed = internal::decoder::generic::DecodeValue(text, 0, 0, v.get()).code != 0;
      } else {
        failed = static_cast<bool>(Unmarshal(text, v.get()));
      }
    } else {
      failed = static_cast<bool>(Unmarshal(text, v.get()));
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (!failed && text.size() > 2 * kSmallBytes) {
    fprintf(stderr, "decoded: the value takes %zu bytes\n", heapInUse() - before);
  }
  return failed;
}

template <typename T>
int runCase(size_t docBytes, size_t capBytes, bool interpreter, bool nested = false) {
  const std::string big = releaseDocument(docBytes, nested);
  const std::string small = releaseDocument(kSmallBytes, nested);
  if (failsBack<T>(small, interpreter)) return kSmallFailed;  // routines and caches built
  const size_t before = heapInUse();
  const rlimit lim{testing_util::MappedBytes() + capBytes, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::abort();
  for (int round = 0; round < 2; round++) {
    if (!failsBack<T>(big, interpreter)) return kCaseDecoded;
    const size_t after = heapInUse();
    if (after > before + kSlack) {
      fprintf(stderr, "round %d: %zu bytes still in use\n", round, after - before);
      return kHeld;
    }
    if (failsBack<T>(small, interpreter)) return kSmallFailed;
  }
  return kReleased;
}

// The child's part: run by DecodeMemory.FailedDecodeGivesBackItsMemory in a fresh process.
TEST(DecodeMemory, Child) {
  const char* c = getenv(kChildCase);
  if (c == nullptr) GTEST_SKIP() << "the child of DecodeMemory.FailedDecodeGivesBackItsMemory";
  char target[32] = {};
  char backend[32] = {};
  size_t capMiB = 0;
  size_t doc = 0;
  if (sscanf(c, "%31[^:]:%31[^:]:%zu:%zu", target, backend, &capMiB, &doc) != 4) _exit(2);
#if BRISA_HAVE_JIT
  internal::decoder::jitdec::SetUnwindTablesForTesting(false);
#endif
  const std::string t = target;
  const bool interpreter = std::string(backend) == "interpreter";
  const size_t cap = capMiB << 20;
  int code = 2;
  if (t == "untyped") code = runCase<rtype::Any>(doc, cap, interpreter);
  if (t == "typed") {
    code = runCase<std::vector<std::map<std::string, std::string>>>(doc, cap, false);
  }
  if (t == "mixed") code = runCase<std::vector<memory_release_test::Holder>>(doc, cap, false, true);
  _exit(code);
}

TEST(DecodeMemory, FailedDecodeGivesBackItsMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  struct Case {
    const char* target;
    const char* backend;
    size_t documentBytes;
    std::vector<int> capsMiB;
  };
  const std::vector<int> caps = {40, 120, 300};
  // A 44.7 MB document fails at every limit; a 16 MB one is parsed and fails while its values
  // are built, so that the non-generating decoder's parse storage is kept until the end.
  // The interpreted generic decoder serves untyped values only.
  const Case cases[] = {
      {"untyped", "generated", 44'700'000, caps},   {"untyped", "optdec", 44'700'000, caps},
      {"untyped", "interpreter", 44'700'000, caps}, {"typed", "generated", 44'700'000, caps},
      {"typed", "optdec", 44'700'000, caps},        {"mixed", "generated", 44'700'000, caps},
      {"mixed", "optdec", 44'700'000, caps},        {"untyped", "optdec", 16'000'000, {120}},
      {"typed", "optdec", 16'000'000, {120}},       {"untyped", "generated", 16'000'000, {120}},
  };
  for (const Case& c : cases) {
    for (int capMiB : c.capsMiB) {
      const std::string name = std::string(c.target) + ":" + c.backend + ":" +
                               std::to_string(capMiB) + ":" + std::to_string(c.documentBytes);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        setenv(kChildCase, name.c_str(), 1);
        if (std::string(c.backend) == "optdec") {
          setenv("BRISA_USE_OPTDEC", "1", 1);
        } else {
          unsetenv("BRISA_USE_OPTDEC");
        }
        const char* argv[] = {"brisa_test", "--gtest_filter=DecodeMemory.Child", nullptr};
        execv("/proc/self/exe", const_cast<char* const*>(argv));
        _exit(127);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (!WIFEXITED(status)) {
        ADD_FAILURE() << name << ": ended by signal " << WTERMSIG(status);
        continue;
      }
      EXPECT_EQ(WEXITSTATUS(status), kReleased) << name;
    }
  }
}

}  // namespace
}  // namespace brisa
