// The validating skip and lookup by path of each kernel set against the reference: the same
// scanner without its short ways, the plain token-by-token state machine. The same value, error
// code, error position and open depth for the conformance corpus, the fuzz seeds and a table of
// hostile inputs, each also cut at every byte and with single bytes changed.
#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/brisa/internal/native/impl/scan_impl.h"
#include "lib/brisa/internal/native/kernels.h"
#include "lib/brisa/internal/native/sse/simd.h"
#include "lib/brisa/internal/native/testing/kernel_sets.h"

namespace brisa::internal::native {
namespace {

using testing::Exact;
using testing::kNoValidate;
using namespace types;

// The reference: the SSE scanner without its short ways (its results do not depend on the
// vector operations).
using Reference = impl::Scan<sse::Simd, /*kShortWays=*/false>;

struct Outcome {
  int64_t ret;
  int64_t pos;
  int64_t sp;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{ret " << o.ret << ", pos " << o.pos << ", sp " << o.sp << "}";
}

// The paths every text is searched with: found, missing at the end of an object or array (so
// that every member is passed over), and deeper ones.
const std::vector<std::vector<PathElem>>& Paths() {
  static const std::vector<std::vector<PathElem>> paths = {
      {},
      {PathElem::Key("zz-none")},
      {PathElem::Index(1000000)},
      {PathElem::Index(1)},
      {PathElem::Key("a")},
      {PathElem::Key("b")},
      {PathElem::Key("a"), PathElem::Index(1)},
      {PathElem::Index(0), PathElem::Key("zz-none")},
      {PathElem::Index(2), PathElem::Index(1000000)},
      {PathElem::Key("Entries"), PathElem::Index(2), PathElem::Key("Key")},
  };
  return paths;
}

const std::vector<uint64_t>& Flags() {
  static const std::vector<uint64_t> flags = {0, F_VALIDATE_STRING, kNoValidate};
  return flags;
}

using PathFn = int64_t (*)(const TextRef*, int64_t*, const Path*, StateMachine*);
using SkipFn = int64_t (*)(const TextRef*, int64_t*, StateMachine*, uint64_t);

Outcome RunPath(PathFn fn, const Exact& t, const std::vector<PathElem>& elems, bool validate) {
  TextRef r = t.ref();
  Path path{elems.data(), static_cast<int64_t>(elems.size())};
  StateMachine* m = validate ? NewStateMachine() : nullptr;
  int64_t p = 0;
  int64_t ret = fn(&r, &p, &path, m);
  int64_t sp = m != nullptr ? m->Sp : 0;
  FreeStateMachine(m);
  return {ret, p, sp};
}

Outcome RunSkip(SkipFn fn, const Exact& t, uint64_t flags) {
  TextRef r = t.ref();
  StateMachine* m = NewStateMachine();
  int64_t p = 0;
  int64_t ret = fn(&r, &p, m, flags);
  int64_t sp = m->Sp;
  FreeStateMachine(m);
  return {ret, p, sp};
}

class ValidatingSearchTest : public testing::KernelSetTest {
 protected:
  // Every path, with and without validation, and validate_one with every flag word: the
  // kernel set and the reference agree. Returns false (after reporting) on the first
  // difference, so that a broken kernel does not flood the log.
  bool Agrees(const std::string& text, const std::string& label) const {
    Exact t(text);
    for (bool validate : {true, false}) {
      for (size_t i = 0; i < Paths().size(); i++) {
        Outcome want = RunPath(&Reference::GetByPath, t, Paths()[i], validate);
        Outcome got = RunPath(k().get_by_path, t, Paths()[i], validate);
        if (got != want) {
          ADD_FAILURE() << label << ": get_by_path, path #" << i << ", validate " << validate
                        << ": got " << got << ", want " << want;
          return false;
        }
      }
    }
    for (uint64_t flags : Flags()) {
      Outcome want = RunSkip(&Reference::ValidateOne, t, flags);
      Outcome got = RunSkip(k().validate_one, t, flags);
      if (got != want) {
        ADD_FAILURE() << label << ": validate_one, flags " << flags << ": got " << got
                      << ", want " << want;
        return false;
      }
    }
    return true;
  }

  // The text whole, wrapped as a member and an element to be passed over, cut at every byte
  // and with each byte replaced by each of a few significant ones.
  void AgreesWithVariants(const std::string& text, const std::string& label) const {
    static const std::string kReplacements = std::string("\"\\,:{}[]0e-.tu \x01\x7f\xff", 18) +
                                             std::string(1, '\0');
    for (const std::string& v : {text, "{\"x\":" + text + ",\"a\":1}", "[" + text + ",1,2]"}) {
      if (!Agrees(v, label)) return;
    }
    for (size_t cut = 0; cut < text.size(); cut++) {
      if (!Agrees(text.substr(0, cut), label + " cut at " + std::to_string(cut))) return;
    }
    for (size_t i = 0; i < text.size(); i++) {
      for (char c : kReplacements) {
        std::string v = text;
        v[i] = c;
        if (!Agrees(v, label + " byte " + std::to_string(i) + " := " +
                           std::to_string(static_cast<unsigned char>(c)))) {
          return;
        }
      }
    }
  }
};

std::vector<std::pair<std::string, std::string>> LoadDir(const std::string& dir_name) {
  std::vector<std::pair<std::string, std::string>> files;
  DIR* dir = opendir(dir_name.c_str());
  if (dir == nullptr) return files;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || name[0] == '.') continue;
    std::ifstream f(dir_name + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    files.push_back({name, ss.str()});
  }
  closedir(dir);
  return files;
}

TEST_P(ValidatingSearchTest, ConformanceCorpus) {
  auto cases = LoadDir(BRISA_CORPUS_DIR);
  ASSERT_GT(cases.size(), 300u) << "the corpus is missing from " BRISA_CORPUS_DIR;
  for (const auto& [name, bytes] : cases) {
    if (bytes.size() > 4096) {  // the deep nesting cases: whole and wrapped only
      for (const std::string& v : {bytes, "{\"x\":" + bytes + ",\"a\":1}", "[" + bytes + "]"}) {
        if (!Agrees(v, name)) break;
      }
      continue;
    }
    AgreesWithVariants(bytes, name);
  }
}

TEST_P(ValidatingSearchTest, FuzzSeeds) {
  auto seeds = LoadDir(BRISA_SEED_DIR);
  ASSERT_GT(seeds.size(), 5u) << "the seeds are missing from " BRISA_SEED_DIR;
  for (const auto& [name, bytes] : seeds) AgreesWithVariants(bytes.substr(0, 600), name);
}

struct Hostile {
  const char* name;
  std::string text;
};

std::string Nest(int depth, const std::string& inner) {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

std::string NestObjects(int depth) {
  std::string s;
  for (int i = 0; i < depth; i++) s += "{\"k\":";
  s += "1";
  return s + std::string(static_cast<size_t>(depth), '}');
}

// An array of strings whose escapes carry from one 64-byte block of the container skip into
// the next (the blocks start just after the opening bracket), through blocks without quotes,
// backslashes or both. Each string holds only escapes that a validating skip accepts.
std::string CarriedEscapes() {
  // A lone backslash ends block 0 and escapes the 'n' opening block 1, which holds no quote and
  // no backslash; the quote opening block 2 closes the string.
  std::string s = "[\"" + std::string(62, 'a') + "\\n" + std::string(63, 'b') + "\"";
  // Block 2 opens a string and holds no backslash; block 3 holds no quote and ends with a lone
  // backslash, which escapes the quote opening block 4.
  s += ",\"" + std::string(61, 'c') + std::string(63, 'd') + "\\\"]\"";
  // Runs of backslashes that end a block, each followed by the quote it escapes when it is odd.
  for (size_t run : {63, 64, 65, 127, 128, 129}) {
    s += ",\"";
    while ((s.size() + run) % 64 != 1) s += 'e';
    s += std::string(run, '\\') + (run % 2 == 1 ? "\"]\"" : "\"");
  }
  return s + "]";
}

// A literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&lit)[N]) {
  return std::string(lit, N - 1);
}

TEST_P(ValidatingSearchTest, HostileInputs) {
  const std::string long_plain(300, 'x');
  const std::vector<Hostile> table = {
      {"pack entries", R"({"Level":3,"Entries":[{"Key":"data/dir00/file-000000.bin","Size":12,)"
                       R"("Md5":"0123456789abcdef0123456789abcdef","Crc64":18446744073709551615,)"
                       R"("State":1,"ErrMsg":""},{"Key":"k","Size":-0.5e+7,"ErrMsg":"t \"x\""},)"
                       R"({"Key":"last"}],"a":[true,false,null]})"},
      {"spaced", " { \"a\" : [ 1 , -2.5E-3 , \"s\" ] , \"b\" :\t{ \"c\" : null }\n}\r\n"},
      {"escapes", R"({"k\"ey":"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00","a":["\\","\"",""]})"},
      {"invalid escapes", R"({"x":"\x","a":"\u12G4","b":"\u","c":"\'"})"},
      {"escape at the end", "{\"x\":\"abc\\"},
      {"control bytes", std::string("{\"x\":\"a\x01" "b\",\"a\":\"\x1f\",\"b\":\"\t\"}")},
      {"zero bytes", Bytes("{\"x\":\"a\0b\",\"a\":[1,\0]}")},
      {"bad numbers", R"([01,1.,.5,1e,1e+,-,--1,1.2.3,1e5e6,+1,1-2,0x1f,1.5E+-3,00,-01,2e-,3E])"},
      {"numbers at block ends", "[1234567,12345678,123456789,1234567890123456,-98765432109876543,"
                                "9.,7e9999,12345678.5,1234567e-1]"},
      {"bad literals", "[nul,tru,fals,nulll,trUe,falsE,n,t]"},
      {"bad structure", R"({"a" 1,"b":2,,"c":3}{,"d"::[1,,2][,]]})"},
      {"long strings", "{\"x\":\"" + long_plain + "\",\"y\":\"" + long_plain + "\\n" + long_plain +
                           "\",\"a\":\"" + long_plain + "\x02\"}"},
      {"containers across blocks",
       "[{\"s\":\"}]{[\\\"" + long_plain.substr(0, 60) + "\\\\\",\"n\":[" + std::string(130, '7') +
           ",[" + std::string(70, ' ') + "{}]]}," + "[[" + std::string(66, ' ') + "],{\"k\":\"" +
           std::string(65, '\\') + "\"]\"}],\"" + std::string(64, 'q') + "\"]"},
      {"escapes carried across blocks", CarriedEscapes()},
      {"invalid UTF-8 in strings", "{\"x\":\"\xff\xfe\xc0\xaf\xed\xa0\x80\",\"a\":\"\xe2\x82\"}"},
      {"array nesting at the limit", Nest(static_cast<int>(MAX_RECURSE) - 1, "1")},
      {"array nesting over the limit", Nest(static_cast<int>(MAX_RECURSE) + 1, "1")},
      {"object nesting at the limit", NestObjects(static_cast<int>(MAX_RECURSE) / 2 - 1)},
      {"object nesting over the limit", NestObjects(static_cast<int>(MAX_RECURSE) / 2 + 1)},
      {"member nesting over the limit",
       "{\"x\":" + Nest(static_cast<int>(MAX_RECURSE), "1") + ",\"a\":1}"},
  };
  for (const Hostile& h : table) {
    if (h.text.size() > 2048) {  // the nesting cases: whole and cut near the limit
      for (size_t cut : {h.text.size(), h.text.size() - 1, h.text.size() / 2, size_t{4095},
                         size_t{4096}, size_t{4097}}) {
        if (!Agrees(h.text.substr(0, cut), std::string(h.name) + " cut at " + std::to_string(cut))) {
          break;
        }
      }
      continue;
    }
    AgreesWithVariants(h.text, h.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, ValidatingSearchTest, ::testing::ValuesIn(testing::AllSets()),
                         testing::SetName);

}  // namespace
}  // namespace brisa::internal::native
