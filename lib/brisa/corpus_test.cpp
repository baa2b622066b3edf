// Conformance over the JSONTestSuite corpus: every y_ case decodes into rtype::Any equal to the
// tree nlohmann-json builds, every n_ case fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/brisa/brisa.h"

namespace brisa {
namespace {

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool SameTree(const rtype::Any& a, const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null: return a.IsNil();
    case nlohmann::json::value_t::boolean: return a.As<bool>() && *a.As<bool>() == j.get<bool>();
    case nlohmann::json::value_t::string:
      return a.As<std::string>() && *a.As<std::string>() == j.get<std::string>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return a.As<double>() && *a.As<double>() == j.get<double>();
    case nlohmann::json::value_t::array: {
      const AnySlice* s = a.As<AnySlice>();
      if (!s || s->size() != j.size()) return false;
      for (size_t i = 0; i < s->size(); i++) {
        if (!SameTree((*s)[i], j[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      const AnyMap* m = a.As<AnyMap>();
      if (!m || m->size() != j.size()) return false;
      for (auto it = j.begin(); it != j.end(); ++it) {
        auto f = m->find(it.key());
        if (f == m->end() || !SameTree(f->second, it.value())) return false;
      }
      return true;
    }
    default: return false;
  }
}

TEST(Corpus, AcceptAndRejectLikeTheSuite) {
  std::filesystem::path dir(BRISA_CORPUS_DIR);
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not exported: " << dir;
  int yes = 0, no = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[1] != '_') continue;
    std::string text = ReadFile(entry.path());
    rtype::Any a;
    base::Error err = Unmarshal(text, &a);
    if (name[0] == 'y') {
      yes++;
      ASSERT_FALSE(err) << name << ": " << err.Message();
      nlohmann::json j = nlohmann::json::parse(text);
      EXPECT_TRUE(SameTree(a, j)) << name;
    } else if (name[0] == 'n') {
      no++;
      // Raw control bytes inside strings are content unless ValidateString is on (ConfigStd).
      base::Error strict = ConfigStd().Unmarshal(text, &a);
      EXPECT_TRUE(strict) << name;
      if (name.find("unescaped") == std::string::npos) {
        EXPECT_TRUE(err) << name;
      }
    }
  }
  EXPECT_GT(yes, 90);
  EXPECT_GT(no, 180);
}

}  // namespace
}  // namespace brisa
