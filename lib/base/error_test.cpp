#include "lib/base/error.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/base/result.h"

namespace base {
namespace {

class PathError : public ErrorObject {
 public:
  PathError(std::string op, Error cause) : op_(std::move(op)), cause_(std::move(cause)) {}
  std::string Message() const override { return op_ + ": " + cause_.Message(); }
  std::vector<Error> Causes() const override { return {cause_}; }
  const std::string& op() const { return op_; }

 private:
  std::string op_;
  Error cause_;
};

const Error kNotFound = New("not found");

TEST(Error, NullAndText) {
  Error none;
  EXPECT_FALSE(none);
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.Message(), "<nil>");
  Error e = New("boom");
  EXPECT_TRUE(e);
  EXPECT_EQ(e.Message(), "boom");
}

TEST(Error, SentinelsCompareByIdentity) {
  Error same_text = New("not found");
  EXPECT_TRUE(Is(kNotFound, kNotFound));
  EXPECT_FALSE(Is(same_text, kNotFound));
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(Error(), kNotFound));
  EXPECT_FALSE(Is(kNotFound, Error()));
}

TEST(Error, WrapKeepsChainAndText) {
  Error wrapped = Wrap(Wrap(kNotFound, "stat a"), "list b");
  EXPECT_EQ(wrapped.Message(), "list b: stat a: not found");
  EXPECT_TRUE(Is(wrapped, kNotFound));
  EXPECT_EQ(wrapped.Unwrap().Message(), "stat a: not found");
  EXPECT_FALSE(Wrap(Error(), "x"));
  // A '%' in a cause's text is carried unchanged.
  EXPECT_EQ(Wrap(New("100% full"), "write").Message(), "write: 100% full");
}

TEST(Error, AsFindsTypedErrorsInTheChain) {
  Error typed = MakeError<PathError>("open", kNotFound);
  Error outer = Wrap(typed, "load");
  const PathError* pe = As<PathError>(outer);
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->op(), "open");
  EXPECT_TRUE(Is(outer, kNotFound));
  EXPECT_EQ(As<PathError>(New("plain")), nullptr);
  EXPECT_EQ(As<PathError>(Error()), nullptr);
}

TEST(Error, JoinAndWrapMany) {
  Error a = New("a"), b = New("b");
  EXPECT_FALSE(Join({Error(), Error()}));
  Error j = Join({a, Error(), b});
  EXPECT_EQ(j.Message(), "a\nb");
  EXPECT_TRUE(Is(j, a));
  EXPECT_TRUE(Is(j, b));
  Error m = WrapMany({a, b}, "both");
  EXPECT_TRUE(Is(m, b));
  EXPECT_EQ(m.Message(), "both");
}

// An error object lives exactly as long as a handle to it: every copy, move and assignment
// between null and real handles (and onto itself) keeps the identity and releases the object
// once, after the last handle went. The object's life is watched through a weak pointer.
TEST(Error, HandlesShareAndReleaseTheirObject) {
  struct Step {
    const char* name;
    void (*run)(Error& a, Error& b);
    bool aHolds, bHolds;  // afterwards, whether a and b hold the object (a held it first)
  };
  const Step steps[] = {
      {"copy into a new handle", [](Error& a, Error& b) { b = Error(a); }, true, true},
      {"move into a new handle", [](Error& a, Error& b) { b = Error(std::move(a)); }, false, true},
      {"copy-assign onto null", [](Error& a, Error& b) { b = a; }, true, true},
      {"move-assign onto null", [](Error& a, Error& b) { b = std::move(a); }, false, true},
      {"copy-assign null over it", [](Error& a, Error& b) { a = b; }, false, false},
      {"move-assign null over it", [](Error& a, Error& b) { a = std::move(b); }, false, false},
      {"copy-assign onto itself", [](Error& a, Error&) { a = *&a; }, true, false},
      {"move-assign onto itself", [](Error& a, Error&) { a = std::move(*&a); }, true, false},
      {"swap", [](Error& a, Error& b) { std::swap(a, b); }, false, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    std::weak_ptr<const ErrorObject> watch;
    {
      auto obj = std::make_shared<const PathError>("open", New("gone"));
      watch = obj;
      Error a(std::move(obj));
      Error b;
      const ErrorObject* before = a.get();
      step.run(a, b);
      EXPECT_EQ(a.get(), step.aHolds ? before : nullptr);
      EXPECT_EQ(b.get(), step.bHolds ? before : nullptr);
      EXPECT_EQ(static_cast<bool>(a), step.aHolds);
      EXPECT_EQ(b.ok(), !step.bHolds);
      EXPECT_EQ(watch.expired(), !step.aHolds && !step.bHolds);
    }
    EXPECT_TRUE(watch.expired());
  }
}

// A shared pointer that owns an object but points at nothing is no error, and what it owned
// is released with the handle rather than kept alive by a handle that tests as null.
TEST(Error, AnOwnerThatPointsAtNothingIsNoError) {
  auto owner = std::make_shared<const PathError>("open", New("gone"));
  std::weak_ptr<const ErrorObject> watch = owner;
  {
    Error e(std::shared_ptr<const ErrorObject>(std::move(owner), nullptr));
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e, Error());
  }
  EXPECT_TRUE(watch.expired());
}

// Null handles at namespace scope, each stored into by an initializer that runs before the
// handle's own definition (as one in another translation unit may). A null handle must be
// constant-initialized, so that the later definition does not wipe out (and leak) the error.
struct HoldsAnError {
  Error err;
  int uses = 0;
};
extern Error gDefaultBeforeDefinition;
extern Error gNullBeforeDefinition;
extern HoldsAnError gHolderBeforeDefinition;
const bool kStoredEarly = [] {
  gDefaultBeforeDefinition = New("stored into a default handle");
  gNullBeforeDefinition = New("stored into a null handle");
  gHolderBeforeDefinition.err = New("stored into a holder");
  return true;
}();
Error gDefaultBeforeDefinition;
Error gNullBeforeDefinition = nullptr;
HoldsAnError gHolderBeforeDefinition;

TEST(Error, NullHandlesAtNamespaceScopeAreReadyBeforeDynamicInit) {
  ASSERT_TRUE(kStoredEarly);
  const struct {
    const char* name;
    const Error& err;
    const char* text;
  } cases[] = {
      {"Error()", gDefaultBeforeDefinition, "stored into a default handle"},
      {"Error(nullptr)", gNullBeforeDefinition, "stored into a null handle"},
      {"member of an aggregate", gHolderBeforeDefinition.err, "stored into a holder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Message(), c.text);
  }
}

// One error copied from many threads at once while each drops its copies again: the count is
// shared atomically, the source handle is only read, and the object goes with the last handle.
TEST(Error, CopiesFromManyThreadsShareOneCount) {
  std::weak_ptr<const ErrorObject> watch;
  {
    auto obj = std::make_shared<const PathError>("open", New("gone"));
    watch = obj;
    const Error source(std::move(obj));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&source] {
        std::vector<Error> held;
        for (int i = 0; i < 2000; ++i) {
          held.push_back(source);
          if (i % 3 == 0) {  // a round trip through a moved-from handle
            Error moved(std::move(held.back()));
            held.back() = std::move(moved);
          }
          if (held.size() > 16) held.erase(held.begin(), held.begin() + 8);
        }
        for (const Error& e : held) EXPECT_EQ(e, source);
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(watch.use_count(), 1);
    EXPECT_EQ(source.Message(), "open: gone");
  }
  EXPECT_TRUE(watch.expired());
}

TEST(Result, ValueOrError) {
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 7);
  Result<int> bad = kNotFound;
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(Is(bad.err(), kNotFound));
  EXPECT_EQ(bad.value_or(3), 3);
  Result<std::string> s = std::string("x");
  EXPECT_EQ(s->size(), 1u);
}

}  // namespace
}  // namespace base
