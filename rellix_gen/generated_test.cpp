// The committed generated sources are what the generator makes from the IDL now.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Generated, MatchesTheIdl) {
  char dir[] = "/tmp/rellix_gen_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string cmd = std::string(RELLIX_GEN_PYTHON " " RELLIX_GEN_ROOT "/tools/gen_management_records.py --out ") + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::filesystem::path rel = std::filesystem::relative(e.path(), dir);
    std::filesystem::path committed = std::filesystem::path(RELLIX_GEN_ROOT) / rel;
    ASSERT_TRUE(std::filesystem::exists(committed)) << rel << " is not committed";
    EXPECT_TRUE(ReadFile(e.path()) == ReadFile(committed))
        << rel << " differs from the generator's output; run tools/gen_management_records.py";
    files++;
  }
  EXPECT_EQ(files, 9);
  std::filesystem::remove_all(dir);
}

}  // namespace
