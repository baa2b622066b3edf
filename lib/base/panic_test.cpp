#include "lib/base/panic.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace base {
namespace {

// A stack without the ABI tags one compiler prints in the names of functions that return a
// std::string ("F[abi:cxx11]()"), so the checks read the same names under either compiler.
std::string WithoutAbiTags(std::string stack) {
  const std::string tag = "[abi:cxx11]";
  for (size_t at; (at = stack.find(tag)) != std::string::npos;) stack.erase(at, tag.size());
  return stack;
}

[[gnu::noinline]] std::string StackOfMarkerFunction() {
  std::string s = CurrentStack();
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return s;
}

[[gnu::noinline]] std::string DeepStack(int depth, size_t max_bytes) {
  std::string s = depth == 0 ? CurrentStack(max_bytes) : DeepStack(depth - 1, max_bytes);
  asm volatile("" ::: "memory");
  return s;
}

[[gnu::noinline]] void RaisePanicInMarkerFunction() { ThrowPanic("raised here"); }

[[gnu::noinline]] void ThrowRuntimeErrorSomewhere() { throw std::runtime_error("plain"); }

[[gnu::noinline]] PanicInfo CatchSiteMarker(void (*thrower)(), size_t max_bytes) {
  try {
    thrower();
  } catch (...) {
    return DescribePanic(std::current_exception(), max_bytes);
  }
  return {};
}

TEST(Panic, CurrentStackNamesTheCaller) {
  std::string stack = WithoutAbiTags(StackOfMarkerFunction());
  EXPECT_EQ(stack.rfind("thread ", 0), 0u) << stack;
  // The first frame is the caller of CurrentStack, not the capture machinery.
  size_t first = stack.find("\n  #0 ");
  ASSERT_NE(first, std::string::npos) << stack;
  std::string first_line = stack.substr(first + 1, stack.find('\n', first + 1) - first - 1);
  EXPECT_NE(first_line.find("StackOfMarkerFunction()"), std::string::npos) << stack;
  EXPECT_NE(stack.find("CurrentStackNamesTheCaller_Test::TestBody()"), std::string::npos)
      << stack;
  EXPECT_EQ(stack.find("CaptureStack"), std::string::npos) << stack;
  EXPECT_EQ(stack.back(), '\n');
}

TEST(Panic, CurrentStackIsCutAtMaxBytes) {
  std::string full = DeepStack(3, kPanicStackBytes);
  std::string cut = DeepStack(3, 40);
  EXPECT_EQ(cut.size(), 40u);
  EXPECT_EQ(full.substr(0, 40), cut);
  // 2000 frames of about 100 bytes each exceed the default cut.
  std::string deep = DeepStack(2000, kPanicStackBytes);
  EXPECT_EQ(deep.size(), kPanicStackBytes);
  EXPECT_NE(WithoutAbiTags(deep).find("DeepStack(int, unsigned long)"), std::string::npos);
}

TEST(Panic, CarriesValueAndRaiserStack) {
  try {
    RaisePanicInMarkerFunction();
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(p.Value(), "raised here");
    EXPECT_STREQ(p.what(), "raised here");
    EXPECT_FALSE(p.Err());
    EXPECT_NE(p.Stack().find("RaisePanicInMarkerFunction()"), std::string::npos) << p.Stack();
    EXPECT_EQ(p.Stack().find("ThrowPanic"), std::string::npos) << p.Stack();
    Panic copy = p;
    EXPECT_EQ(&copy.Stack(), &p.Stack());  // copies share the captured stack
  }

  Error err = New("disk gone");
  try {
    ThrowPanic(err);
  } catch (const Panic& p) {
    EXPECT_EQ(p.Value(), "disk gone");
    EXPECT_EQ(p.Err(), err);
  }
}

TEST(Panic, DescribePanicKinds) {
  PanicInfo panic = CatchSiteMarker(RaisePanicInMarkerFunction, kPanicStackBytes);
  EXPECT_EQ(panic.value, "raised here");
  EXPECT_NE(panic.stack.find("RaisePanicInMarkerFunction()"), std::string::npos);

  PanicInfo plain = CatchSiteMarker(ThrowRuntimeErrorSomewhere, kPanicStackBytes);
  EXPECT_EQ(plain.value, "plain");
  // The throw site is gone; the stack is the catch site's.
  EXPECT_NE(plain.stack.find("CatchSiteMarker("), std::string::npos) << plain.stack;
  EXPECT_EQ(plain.stack.find("ThrowRuntimeErrorSomewhere"), std::string::npos);
  EXPECT_EQ(plain.stack.find("base::DescribePanic"), std::string::npos) << plain.stack;

  PanicInfo other = CatchSiteMarker([] { throw 42; }, kPanicStackBytes);
  EXPECT_EQ(other.value, "unknown exception");
  EXPECT_NE(other.stack.find("CatchSiteMarker("), std::string::npos);

  PanicInfo cut = CatchSiteMarker(RaisePanicInMarkerFunction, 16);
  EXPECT_EQ(cut.stack, panic.stack.substr(0, 16));

  PanicInfo none = DescribePanic(nullptr);
  EXPECT_EQ(none.value, "");
  EXPECT_EQ(none.stack, "");
}

TEST(Panic, ReportGoesToStderr) {
  testing::internal::CaptureStderr();
  try {
    RaisePanicInMarkerFunction();
  } catch (...) {
    ReportPanicToStderr(std::current_exception());
  }
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("PanicError: raised here\nPanicStack: thread ", 0), 0u) << out;
  EXPECT_NE(out.find("RaisePanicInMarkerFunction()"), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
}

}  // namespace
}  // namespace base
