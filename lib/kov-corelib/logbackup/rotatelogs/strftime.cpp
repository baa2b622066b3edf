/*
 * Turns a strftime-style pattern into file names in two stages, and separately into a glob that
 * finds such names. Compile checks the text once and splits it into literal and conversion
 * segments; Format then walks those segments in order, so it has no bad conversion left to report.
 * GlobFromPattern does not go through Compile: it scans the raw text itself and accepts
 * conversions that Compile rejects.
 */
#include "lib/kov-corelib/logbackup/rotatelogs/strftime.h"

#include <cctype>
#include <cstdio>

#include "lib/base/fmt.h"

namespace kov_corelib::logbackup::rotatelogs {
namespace {

// Must list the same letters as the switch in AppendVerb: Compile rejects a letter missing here,
// and one listed here without a case would silently print nothing.
constexpr std::string_view kVerbs = "YymdHIMSejpaAbhBFTDRnt%";

void AppendNumber(std::string& out, int64_t v, int width, char pad = '0') {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  for (int i = n; i < width; i++) out.push_back(pad);
  out.append(buf, static_cast<size_t>(n));
}

void AppendVerb(std::string& out, char verb, const base::Time& t) {
  switch (verb) {
    case 'Y': AppendNumber(out, t.Year(), 4); break;
    // The remainder takes the sign of the year, so 100 is added before the second one: year -1
    // gives 99, 2026 gives 26.
    case 'y': AppendNumber(out, ((t.Year() % 100) + 100) % 100, 2); break;
    case 'm': AppendNumber(out, t.Month(), 2); break;
    case 'd': AppendNumber(out, t.Day(), 2); break;
    case 'e': AppendNumber(out, t.Day(), 2, ' '); break;
    case 'H': AppendNumber(out, t.Hour(), 2); break;
    // Hours 0 and 12 both print as 12; 13 prints as 01.
    case 'I': AppendNumber(out, t.Hour() % 12 == 0 ? 12 : t.Hour() % 12, 2); break;
    case 'M': AppendNumber(out, t.Minute(), 2); break;
    case 'S': AppendNumber(out, t.Second(), 2); break;
    case 'j': AppendNumber(out, t.YearDay(), 3); break;
    case 'p': out += t.Hour() < 12 ? "AM" : "PM"; break;
    case 'a': out += base::WeekdayString(t.Weekday()).substr(0, 3); break;
    case 'A': out += base::WeekdayString(t.Weekday()); break;
    case 'b':
    case 'h': out += base::MonthString(t.Month()).substr(0, 3); break;
    case 'B': out += base::MonthString(t.Month()); break;
    case 'F':
      AppendVerb(out, 'Y', t), out += '-', AppendVerb(out, 'm', t), out += '-', AppendVerb(out, 'd', t);
      break;
    case 'T':
      AppendVerb(out, 'H', t), out += ':', AppendVerb(out, 'M', t), out += ':', AppendVerb(out, 'S', t);
      break;
    case 'D':
      AppendVerb(out, 'm', t), out += '/', AppendVerb(out, 'd', t), out += '/', AppendVerb(out, 'y', t);
      break;
    case 'R': AppendVerb(out, 'H', t), out += ':', AppendVerb(out, 'M', t); break;
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case '%': out += '%'; break;
  }
}

}  // namespace

base::Result<Pattern> Pattern::Compile(std::string_view pattern) {
  Pattern p;
  std::string literal;
  for (size_t i = 0; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c != '%') {
      literal.push_back(c);
      continue;
    }
    if (i + 1 == pattern.size()) return base::New("stray % at the end of the pattern");
    char verb = pattern[++i];
    if (kVerbs.find(verb) == std::string_view::npos) {
      return base::New(base::Sprintf("unknown time format specification: %%%c", verb));
    }
    // Pending text must be stored before the conversion to keep the output order. The clear that
    // follows is needed because a moved-from string has unspecified content.
    if (!literal.empty()) p.segments_.push_back({0, std::move(literal)});
    literal.clear();
    p.segments_.push_back({verb, {}});
  }
  if (!literal.empty()) p.segments_.push_back({0, std::move(literal)});
  return p;
}

std::string Pattern::Format(const base::Time& t) const {
  std::string out;
  for (const Segment& s : segments_) {
    if (s.verb == 0) {
      out += s.literal;
    } else {
      AppendVerb(out, s.verb, t);
    }
  }
  return out;
}

std::string GlobFromPattern(std::string_view pattern) {
  std::string starred;
  for (size_t i = 0; i < pattern.size(); i++) {
    char c = pattern[i];
    // A lone % at the end has no partner and is copied as plain text.
    if (c == '%' && i + 1 < pattern.size()) {
      char n = pattern[i + 1];
      if (n == '%' || n == '+' || std::isalpha(static_cast<unsigned char>(n))) {
        starred.push_back('*');
        i++;
        continue;
      }
    }
    starred.push_back(c);
  }
  std::string out;
  // Merges neighbouring stars, literal ones included: x.%Y%m%d**.log is x.*****.log after the
  // first pass and x.*.log after this one.
  for (char c : starred) {
    if (c == '*' && !out.empty() && out.back() == '*') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace kov_corelib::logbackup::rotatelogs
