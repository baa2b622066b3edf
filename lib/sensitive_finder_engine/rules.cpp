// The finder's built-in rules text and its decoding.
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/utils/utils.h"

namespace sensitive_finder_engine {
namespace {

// The address of rule 3: region, street and building parts.
constexpr std::string_view kRulesText = R"json([
{"id":1,"kind":"id_card","exp":"^[1-9]\\d{5}(18|19|20)\\d{2}(0[1-9]|1[0-2])(0[1-9]|[12]\\d|3[01])\\d{3}[\\dXx]$","special_char":[],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":2,"kind":"email_address","exp":"^[a-zA-Z0-9_.-]+@[a-zA-Z0-9_.-]+\\.[a-zA-Z]{2,8}$","special_char":["_","-",".","@"],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":3,"kind":"loc_addr","exp":"((.{2,6}?(省|自治区))|(.{1,6}?(市|自治区|自治州))|(.{1,6}?(县|区|镇|乡))){1,3}((.{1,6}(路|街|里|街道|村|屯|组))|(.{1,6}(小区|大厦|号|广场))){1,3}((.{1,6}号楼)|(.{1,6}单元)|(.{1,6}(层|室|户))){0,3}","special_char":[],"contains_letter":true,"contains_chinese":true,"func":"find"},
{"id":4,"kind":"mobile_phone_number","exp":"^1(3[0-9]|4[5-9]|5[0-3,5-9]|6[5,6]|7[0-8]|8[0-9]|9[1,8,9])\\d{8}$","special_char":[],"contains_letter":false,"contains_chinese":false,"func":"match"},
{"id":5,"kind":"telephone_number","exp":"^0\\d{2,3}-?\\d{7,8}\\d{4}$","special_char":["-"],"contains_letter":false,"contains_chinese":false,"func":"match"},
{"id":6,"kind":"bank_account_number","exp":"^\\d{16,19}$","special_char":[],"contains_letter":false,"contains_chinese":false,"func":"match"},
{"id":7,"kind":"exit_entry_permit","exp":"^[Cc][a-zA-Z0-9]\\d{7}|[Ll]\\d{8}$","special_char":[],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":8,"kind":"chinese_passport","exp":"^[EHeh][a-zA-Z0-9]\\d{7}|[EDSPGKHedspgkh]\\d{8}|[()|SEDPMAKJsedpmakj]\\d{7}$","special_char":[],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":9,"kind":"foreign_passport","exp":"^[a-zA-Z0-9]{7}$","special_char":[],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":10,"kind":"officer_certificate","exp":"^[a-zA-Z0-9]{4,8}$","special_char":[],"contains_letter":true,"contains_chinese":false,"func":"match"},
{"id":11,"kind":"unknown","exp":"^[a-zA-Z0-9]{4,32}$","special_char":["-","_"],"contains_letter":true,"contains_chinese":false,"func":"match"}
])json";

// The JSON type of v with its article: "an array", "an object", "a string".
std::string ATypeName(const nlohmann::json& v) {
  const std::string name = v.type_name();
  const bool vowel = !name.empty() && std::string_view("aeiou").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

template <class T>
base::Error Take(const nlohmann::json& obj, const char* key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if constexpr (std::is_same_v<T, int64_t>) {
    if (!it->is_number_integer()) {
      return base::Errorf("rules: %s cannot be the field %s of a rule", ATypeName(*it), key);
    }
  }
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
    return base::Errorf("rules: %s cannot be the field %s of a rule", ATypeName(*it), key);
  }
  return {};
}

// Whether exp can be searched over groups joined by line feeds in multi-line mode with the same
// result per group: it has no construct that could match a line feed or anchor to the whole
// text. Conservative: escapes other than \d \w \b \B and escaped punctuation, negated or
// named classes, flag groups and raw line feeds all say no.
bool LineSafe(std::string_view exp) {
  if (exp.find("[^") != std::string_view::npos || exp.find("[[:") != std::string_view::npos ||
      exp.find("(?") != std::string_view::npos || exp.find('\n') != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < exp.size(); i++) {
    if (exp[i] != '\\') continue;
    if (++i >= exp.size()) return false;
    char e = exp[i];
    bool alnum = (e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '0' && e <= '9');
    if (alnum && e != 'd' && e != 'w' && e != 'b' && e != 'B') return false;
  }
  return true;
}

}  // namespace

// Compiles exp; null (and the error line) when it does not compile.
std::shared_ptr<const re2::RE2> CompileRule(const std::string& exp) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(exp, opts);
  if (!re->ok()) {
    utils::LogsErrorf("parse chinese rule failed: %v", base::New("error parsing regexp: " + re->error()));
    return nullptr;
  }
  return re;
}

std::string_view BuiltinRulesText() { return kRulesText; }

base::Result<std::vector<ChineseRulePattern>> DecodeRules(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return base::New("rules: the text is not JSON");
  if (!doc.is_array()) return base::Errorf("rules: %s cannot be the list of rules", ATypeName(doc));
  std::vector<ChineseRulePattern> rules;
  for (const nlohmann::json& obj : doc) {
    if (obj.is_null()) continue;
    if (!obj.is_object()) return base::Errorf("rules: %s cannot be a rule", ATypeName(obj));
    ChineseRulePattern r;
    for (base::Error err : {Take(obj, "id", r.ID), Take(obj, "kind", r.Kind), Take(obj, "exp", r.Exp),
                            Take(obj, "special_char", r.SpecialChar), Take(obj, "contains_letter", r.ContainsLetter),
                            Take(obj, "contains_chinese", r.ContainsChinese), Take(obj, "func", r.Func)}) {
      if (err) return err;
    }
    r.Pattern = CompileRule(r.Exp);
    if (r.Pattern) r.Run = ClassRun::Of(r.Exp);
    if (r.Pattern && LineSafe(r.Exp)) {
      r.LinePattern = CompileRule("(?m)" + r.Exp);
      if (r.LinePattern) r.SeekPattern = CompileRule("(?m)(?:[^\\n]*\\n)*?[^\\n]*?(?:" + r.Exp + ")");
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

}  // namespace sensitive_finder_engine
