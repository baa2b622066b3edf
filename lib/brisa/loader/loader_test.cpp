#include "lib/brisa/loader/loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/brisa/loader/exec_pages.h"

namespace brisa::loader {
namespace {

// "mov rax, rdi; add rax, rsi; ret"
const std::string kAdd("\x48\x89\xf8\x48\x01\xf0\xc3", 7);

// The permissions ("r-xp") of the mapping that holds addr, or empty.
std::string mappingOf(uintptr_t addr) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && addr >= lo &&
        addr < hi) {
      return perms;
    }
  }
  return "";
}

TEST(Loader, LoadsRunsAndReleases) {
  Loader l{"brisa.jit.", "test"};
  const size_t before = LoadedModules();
  uintptr_t entry = 0;
  {
    auto fn = l.LoadOne(kAdd, "add_two", 0, 16, {{7, 0}});
    ASSERT_TRUE(fn.ok()) << fn.err().Message();
    entry = fn->Entry();
    EXPECT_EQ(fn->Name(), "add_two");
    EXPECT_EQ(fn->ModuleName(), "brisa.jit.add_two");
    EXPECT_EQ(fn->Size(), 7u);
    EXPECT_EQ(fn->As<int64_t (*)(int64_t, int64_t)>()(40, 2), 42);
    EXPECT_EQ(mappingOf(entry), "r-xp");
    EXPECT_EQ(FunctionNameAt(entry + 3), "add_two");
    EXPECT_EQ(FunctionNameAt(entry + 7), "");
    EXPECT_EQ(LoadedModules(), before + 1);

    Function copy = *fn;  // the copy keeps the code
    fn = base::Error(base::New("dropped"));
    EXPECT_EQ(copy.As<int64_t (*)(int64_t, int64_t)>()(1, 2), 3);
  }
  // The last copy is gone: the pages are unmapped and the name is forgotten.
  EXPECT_EQ(LoadedModules(), before);
  EXPECT_EQ(FunctionNameAt(entry), "");
  // The code is gone; the address may already belong to a later data mapping.
  EXPECT_EQ(mappingOf(entry).find('x'), std::string::npos) << mappingOf(entry);
}

TEST(Loader, PagesAreWholeAndNeverEmpty) {
  auto pages = ExecPages::Make(std::string(5000, '\xc3'));
  ASSERT_TRUE(pages.ok());
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_EQ((*pages)->CodeSize(), 5000u);
  EXPECT_EQ((*pages)->MappedSize(), (5000 + page - 1) / page * page);

  auto empty = ExecPages::Make("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.err().Message(), "loader: invalid argument");
}

TEST(Loader, PerfMapWhenAsked) {
  std::remove(PerfMapPath().c_str());
  Loader l{"brisa.jit.", "test"};
  auto quiet = l.LoadOne(kAdd, "not_listed", 0, 0, {});
  ASSERT_TRUE(quiet.ok());
  SetPerfMap(true);
  auto fn = l.LoadOne(kAdd, "decode_main.Rec", 0, 0, {});
  SetPerfMap(false);
  ASSERT_TRUE(fn.ok());

  std::ifstream in(PerfMapPath());
  std::stringstream text;
  text << in.rdbuf();
  char want[64];
  std::snprintf(want, sizeof want, "%lx 7 decode_main.Rec\n",
                static_cast<unsigned long>(fn->Entry()));
  EXPECT_EQ(text.str(), want);
  std::remove(PerfMapPath().c_str());
}

}  // namespace
}  // namespace brisa::loader
