// The JSON test suite through the encoder: Valid accepts every y_ case and rejects every n_
// case, and every y_ case decoded into rtype::Any encodes to text that decodes back equal.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/brisa.h"
#include "lib/brisa/internal/encoder/encoder.h"

namespace brisa::internal::encoder {
namespace {

// Inserting an empty file's buffer sets the fail bit on ss, but str() still gives "", so an empty
// case reaches the test as empty text.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using AnyMap = std::map<std::string, rtype::Any>;
using AnySlice = std::vector<rtype::Any>;

// Equal trees of decoded values (numbers by value, so -0 equals 0).
bool DeepEqual(const rtype::Any& a, const rtype::Any& b) {
  // Once the types match, each As on b below succeeds whenever the same As on a did, so its result
  // is dereferenced without a null test.
  if (a.type() != b.type()) return false;
  if (a.IsNil()) return true;
  if (const AnyMap* m = a.As<AnyMap>()) {
    const AnyMap* n = b.As<AnyMap>();
    if (m->size() != n->size()) return false;
    for (const auto& [k, v] : *m) {
      // Equal sizes plus each key of m found in n prove the same key set, because map keys are
      // unique; no pass the other way is needed.
      auto f = n->find(k);
      if (f == n->end() || !DeepEqual(v, f->second)) return false;
    }
    return true;
  }
  if (const AnySlice* s = a.As<AnySlice>()) {
    const AnySlice* t = b.As<AnySlice>();
    if (s->size() != t->size()) return false;
    for (size_t i = 0; i < s->size(); i++) {
      if (!DeepEqual((*s)[i], (*t)[i])) return false;
    }
    return true;
  }
  if (const double* d = a.As<double>()) return *d == *b.As<double>();
  return a == b;
}

TEST(EncoderCorpus, ValidAndReencode) {
  std::filesystem::path dir(BRISA_CORPUS_DIR);
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not exported: " << dir;
  int yes = 0, no = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // The size test guards name[1]. A name such as "i_x.json" passes here but is dropped by the
    // test for 'y' below and counted in neither total.
    if (name.size() < 2 || name[1] != '_') continue;
    std::string text = ReadFile(entry.path());
    if (name[0] == 'n') {
      EXPECT_FALSE(ValidJSON(text).first) << name;
      no++;
      continue;
    }
    if (name[0] != 'y') continue;
    yes++;
    EXPECT_TRUE(ValidJSON(text).first) << name;
    rtype::Any v;
    // An error converts to true, so ASSERT_FALSE means the decode succeeded. A failed ASSERT ends
    // the whole test, leaving later cases unrun, while a failed EXPECT lets the loop go on.
    ASSERT_FALSE(brisa::Unmarshal(text, &v)) << name;
    for (const brisa::API* api : {&brisa::ConfigDefault(), &brisa::ConfigStd()}) {
      auto out = api->Marshal(v);
      ASSERT_TRUE(out.ok()) << name << ": " << out.err().Message();
      EXPECT_TRUE(ValidJSON(*out).first) << name << ": " << *out;
      rtype::Any back;
      ASSERT_FALSE(brisa::Unmarshal(*out, &back)) << name << ": " << *out;
      EXPECT_TRUE(DeepEqual(back, v)) << name << ": " << *out;
    }
  }
  // At least 51 cases of each kind must have run, so an empty or misnamed directory cannot pass.
  EXPECT_GT(yes, 50);
  EXPECT_GT(no, 50);
}

}  // namespace
}  // namespace brisa::internal::encoder
