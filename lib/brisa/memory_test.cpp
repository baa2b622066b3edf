// Running out of memory inside a decode (or an encode): the failed allocation reaches the caller
// (as the exception, or as an error) and the process goes on; nothing on the way out allocates
// or throws. Each document is decoded by a fresh run of this binary under an address-space
// limit, with the generated decoder's routines built without unwind tables (a failed allocation
// that reached one of their frames would end the child). brisa_test_interpreters runs it again
// on the non-generating decoder and the encoder's interpreter.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "lib/brisa/brisa.h"
#if BRISA_HAVE_JIT
#include "lib/brisa/internal/decoder/jitdec/decode.h"
#endif
#include "lib/rtype/record.h"
#include "testing/memory_hoard.h"

namespace memory_test {

struct Entry {
  std::string Key;
  int64_t Size = 0;
  std::vector<std::string> Tags;
};
RTYPE_RECORD(Entry, RTYPE_FIELD(Key, ""), RTYPE_FIELD(Size, ""), RTYPE_FIELD(Tags, ""));

// A field whose unmarshaler takes all the memory the limit leaves, then fails as an allocation
// would: whatever the decoder does on its way out runs with no memory left.
struct Hoarder {
  int64_t Blocks = 0;
  base::Error UnmarshalJSON(std::string_view) {
    testing_util::MemoryHoard::Take();
    throw std::bad_alloc();
  }
  // The encoder's way in, too.
  base::Result<std::string> MarshalJSON() const {
    testing_util::MemoryHoard::Take();
    throw std::bad_alloc();
  }
};
RTYPE_RECORD(Hoarder, RTYPE_FIELD(Blocks, ""));

struct WithHoarder {
  int64_t A = 0;
  Hoarder H;
};
RTYPE_RECORD(WithHoarder, RTYPE_FIELD(A, ""), RTYPE_FIELD(H, ""));

}  // namespace memory_test

namespace brisa {
namespace {

constexpr char kChildShape[] = "BRISA_MEMORY_TEST_SHAPE";
// The child's exit codes.
constexpr int kReachedCaller = 0;  // the decode failed back to its caller
constexpr int kDecoded = 3;        // the limit was not met: the test shows nothing
constexpr size_t kDocumentBytes = 44'700'000;
constexpr size_t kHeadroom = size_t{96} << 20;   // address space for the decode beyond the text

// The document of a shape, about kDocumentBytes long: texts on the heap in a list, a map of
// short keys, and records with lists of texts; or a small record whose unmarshaler takes the
// memory that is left.
std::string document(const std::string& shape) {
  if (shape == "hook") return R"({"A":1,"H":{"k":[1,2]}})";
  std::string s = shape == "map" ? "{" : "[";
  char buf[96];
  for (size_t i = 0; s.size() < kDocumentBytes; i++) {
    if (i > 0) s += ',';
    if (shape == "texts") {
      snprintf(buf, sizeof buf, "\"text-of-twenty-%05zu\"", i % 100000);
    } else if (shape == "map") {
      snprintf(buf, sizeof buf, "\"%08zu\":%zu", i, i);
    } else {
      snprintf(buf, sizeof buf,
               R"({"Key":"data/file-%07zu.bin","Size":%zu,"Tags":["a-tag-%07zu"]})", i, i, i);
    }
    s += buf;
  }
  s += shape == "map" ? "}" : "]";
  return s;
}

template <typename T>
int decodeUnderLimit(const std::string& doc) {
  const rlimit lim{testing_util::MappedBytes() + kHeadroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::abort();
  testing_util::MemoryHoard::Reserve(kHeadroom / 16);
  T v;
  try {
    const base::Error err = Unmarshal(doc, &v);
    return err ? kReachedCaller : kDecoded;
  } catch (const std::bad_alloc&) {
    testing_util::MemoryHoard::Release();
    return kReachedCaller;
  }
}

int encodeUnderLimit() {
  const rlimit lim{testing_util::MappedBytes() + kHeadroom, RLIM_INFINITY};
  if (setrlimit(RLIMIT_AS, &lim) != 0) std::abort();
  testing_util::MemoryHoard::Reserve(kHeadroom / 16);
  memory_test::WithHoarder v;
  try {
    return Marshal(v).ok() ? kDecoded : kReachedCaller;
  } catch (const std::bad_alloc&) {
    testing_util::MemoryHoard::Release();
    return kReachedCaller;
  }
}

// The child's part: run by MemoryExhaustionReachesTheCaller in a fresh process.
TEST(UnmarshalMemory, Child) {
  const char* shape = getenv(kChildShape);
  if (shape == nullptr) GTEST_SKIP() << "the child of UnmarshalMemory.ExhaustionReachesTheCaller";
#if BRISA_HAVE_JIT
  internal::decoder::jitdec::SetUnwindTablesForTesting(false);
#endif
  const std::string doc = document(shape);
  const std::string s = shape;
  int code = kDecoded;
  if (s == "texts") code = decodeUnderLimit<std::vector<std::string>>(doc);
  if (s == "map") code = decodeUnderLimit<std::map<std::string, int64_t>>(doc);
  if (s == "records") code = decodeUnderLimit<std::vector<memory_test::Entry>>(doc);
  if (s == "hook") code = decodeUnderLimit<memory_test::WithHoarder>(doc);
  if (s == "encode") code = encodeUnderLimit();
  _exit(code);
}

TEST(UnmarshalMemory, ExhaustionReachesTheCaller) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  for (const char* shape : {"texts", "map", "records", "hook", "encode"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv(kChildShape, shape, 1);
      const char* argv[] = {"brisa_test", "--gtest_filter=UnmarshalMemory.Child", nullptr};
      execv("/proc/self/exe", const_cast<char* const*>(argv));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << shape << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kReachedCaller) << shape;
  }
}

}  // namespace
}  // namespace brisa
