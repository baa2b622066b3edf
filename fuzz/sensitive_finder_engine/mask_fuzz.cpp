// libFuzzer target of the masking engine on log text: the input is one line. It is masked by
// every kind of the masker's table and by a rule whose counts and separator come from the
// input's first bytes, cut into groups, searched by every built-in finder rule and masked as a
// whole line. Any input must end without a fault or an access outside it; byte-path results
// keep their length, every finder hit lies inside the line, and the finder's shortcuts
// and the line masker find what testing each group on its own finds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/utf8.h"
#include "lib/sensitive_finder_engine/engine.h"
#include "lib/sensitive_finder_engine/finder.h"
#include "lib/sensitive_finder_engine/masker/masker.h"
#include "testing/masking/line_masker.h"
#include "testing/masking/line_masker_reference.h"

namespace sfe = sensitive_finder_engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (sfe::InitEngine(), true);
  (void)ready;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  size_t chars = base::RuneCountInString(line);

  for (const auto& [kind, rule] : sfe::masker::SensitiveMarkPosition()) {
    std::string out = sfe::masker::MaskDataWithKind(line, kind);
    if (chars == line.size() && rule.SplitChar.empty() && out.size() != line.size()) std::abort();
  }
  if (size >= 3) {
    sfe::masker::MaskPosition custom;
    custom.Start = static_cast<int8_t>(data[0]);
    custom.End = static_cast<int8_t>(data[1]);
    custom.SplitChar = std::string(1, static_cast<char>(data[2]));
    custom.NotMaskLeast = data[0] & 1;
    custom.UnmarkedChar = {std::string(1, static_cast<char>(data[1]))};
    (void)sfe::masker::MaskDataCustom(line.substr(3), custom);
  }
  for (const sfe::ChineseRulePattern& rule : sfe::chineseFinderRules()) {
    std::vector<sfe::FinderResult> found = rule.Match(line);
    for (const sfe::FinderResult& r : found) {
      if (r.Loc.Start < 0 || r.Loc.End < r.Loc.Start || static_cast<size_t>(r.Loc.End) > chars) std::abort();
    }
    // The shortcuts and the group-by-group path agree.
    sfe::ChineseRulePattern single = rule.WithoutShortcuts();
    std::vector<sfe::FinderResult> again = single.Match(line);
    if (again.size() != found.size()) std::abort();
    for (size_t i = 0; i < found.size(); i++) {
      if (again[i].Content != found[i].Content || !(again[i].Loc == found[i].Loc)) std::abort();
    }
  }
  (void)sfe::GroupText(line, {"-", "_"}, true, true);
  if (masking::MaskLine(line) != masking::MaskLineRuleByRule(line)) std::abort();
  return 0;
}
