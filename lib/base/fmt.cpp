// The Printer: Go's fmt verb parser (doPrintf) and the per-kind formatting
// (fmtInteger, fmtFloat, fmtString, ...), with Go's texts for bad verbs.
#include "lib/base/fmt.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

#include "lib/base/strconv.h"
#include "lib/base/utf8.h"

namespace base {

namespace {

// Index 16 holds the letter of the hex prefix, so one table gives digits and prefix in the same
// case.
constexpr char kLowerDigits[] = "0123456789abcdefx";
constexpr char kUpperDigits[] = "0123456789ABCDEFX";

constexpr std::string_view kPercentBang = "%!";
constexpr std::string_view kMissing = "(MISSING)";
constexpr std::string_view kBadIndex = "(BADINDEX)";
constexpr std::string_view kNoVerb = "%!(NOVERB)";
constexpr std::string_view kBadWidth = "%!(BADWIDTH)";
constexpr std::string_view kBadPrec = "%!(BADPREC)";
constexpr std::string_view kExtra = "%!(EXTRA ";

constexpr int kMaxNum = 1000000;  // Go's tooLarge bound for widths and indexes

// Both signs are checked because a '*' argument may be negative.
bool TooLarge(int64_t x) { return x > kMaxNum || x < -kMaxNum; }

// Go's parsenum: a decimal number in s[start, end).
bool ParseNum(std::string_view s, size_t start, size_t end, int* num, size_t* newi) {
  *num = 0;
  if (start >= end) {
    *newi = end;
    return false;
  }
  bool isnum = false;
  size_t i = start;
  for (; i < end && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The test runs before each further digit, so *num never exceeds 1000000 * 10 + 9 and cannot
    // overflow an int. Moving newi to end makes DoPrintf run out of format and write kNoVerb.
    if (TooLarge(*num)) {  // overflow: a crazy long number
      *num = 0;
      *newi = end;
      return false;
    }
    *num = *num * 10 + (s[i] - '0');
    isnum = true;
  }
  *newi = i;
  return isnum;
}

// Go's parseArgNumber: "[n]" at the start of s; the index is zero-based.
bool ParseArgNumber(std::string_view s, int* index, size_t* wid) {
  *index = 0;
  *wid = 1;
  // The shortest index, "[1]", has three characters. With wid still 1 the caller skips just the
  // bracket, so "%[d" goes on to the verb 'd' and reports a bad index for it.
  if (s.size() < 3) return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == ']') {
      int width;
      size_t newi;
      bool ok = ParseNum(s, 1, i, &width, &newi);
      *wid = i + 1;
      // Digits must fill the brackets: in "[2x]" the number ends at 2 but the bracket is at 3.
      // "[0]" passes here with index -1, which DoPrintf's range check then refuses.
      if (!ok || newi != i) return false;
      *index = width - 1;
      return true;
    }
  }
  return false;
}

// Go's intFromArg: an integer argument for '*' widths and precisions.
bool IntFromArg(std::span<const FmtArg> args, size_t* argNum, int* num) {
  *num = 0;
  if (*argNum >= args.size()) return false;
  const FmtArg& a = args[*argNum];
  // The argument is used up even if it proves not to be a usable integer, so the verb takes the
  // one after it.
  ++*argNum;
  bool isInt = false;
  if (a.kind == FmtArg::Kind::kInt) {
    isInt = true;
  } else if (a.kind == FmtArg::Kind::kUint) {
    // An unsigned value above the int64 maximum shows up as negative here and is refused.
    isInt = a.int_value >= 0;  // the bits fit an int64
  }
  if (!isInt || TooLarge(a.int_value)) return false;
  *num = static_cast<int>(a.int_value);
  return true;
}

}  // namespace

namespace detail {

// Derives a printable name from the C++ type: demangle it, drop anonymous namespaces, then keep
// the innermost namespace and the type name.
std::string FallbackTypeName(const std::type_info& type) {
  int status = 0;
  // The demangler returns malloc'ed memory, or null on failure, in which case the mangled name is
  // used. The text is copied into name before raw is freed.
  char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && raw != nullptr ? raw : type.name();
  std::free(raw);
  constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  // Loops because one name can contain several anonymous namespaces, for instance inside template
  // arguments.
  for (size_t at; (at = name.find(kAnonymous)) != std::string::npos;) {
    name.erase(at, kAnonymous.size());
  }
  // Templates and the like keep their C++ spelling.
  if (name.find_first_of("<>(), *&[]") != std::string::npos) return name;
  // "a::b::Name" -> "b.Name", as Go names a type by its package.
  size_t last = name.rfind("::");
  if (last == std::string::npos) return name;
  // For "a::b::Name" last is 4, prev is 1 and start is 3, which gives "b" and "Name". With a
  // single namespace prev is npos and the name is taken from its start.
  size_t prev = last == 0 ? std::string::npos : name.rfind("::", last - 1);
  size_t start = prev == std::string::npos ? 0 : prev + 2;
  return name.substr(start, last - start) + "." + name.substr(last + 2);
}

void AppendSprintfArgs(std::string& out, std::string_view format, std::span<const FmtArg> args) {
  Printer p(out);
  p.DoPrintf(format, args);
}

void AppendSprintArgs(std::string& out, std::span<const FmtArg> args) {
  Printer p(out);
  p.DoPrint(args);
}

void AppendSprintlnArgs(std::string& out, std::span<const FmtArg> args) {
  Printer p(out);
  p.DoPrintln(args);
}

// Returns, for each argument, the verbs its value is printed with, in order: "%[1]d %[1]x" gives
// "dx" for the first. %T and %p on a top-level argument do not call print and so add nothing,
// while a leftover argument is noted with 'v' because the list of extras prints it that way.
std::vector<std::u32string> SprintfArgVerbs(std::string_view format, std::span<const FmtArg> args) {
  // The format run over stand-ins that keep what the parser and the address and type verbs use
  // (kind, integer value, address, type name) and only note the verb their value is printed with.
  std::vector<std::u32string> verbs(args.size());
  std::vector<FmtArg> standIns(args.begin(), args.end());
  for (size_t i = 0; i < standIns.size(); i++) {
    standIns[i].value = &verbs[i];
    standIns[i].print = [](Printer& p, const void* seen) {
      static_cast<std::u32string*>(const_cast<void*>(seen))->push_back(p.Verb());
    };
  }
  std::string scratch;
  Printer p(scratch);
  p.DoPrintf(format, standIns);
  return verbs;
}

// Formats first, since the run itself records which arguments were used with %w, then picks the
// error kind by how many there were: none gives a plain error, one a single wrap, more a list of
// causes.
Error ErrorfArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string text;
  Printer p(text);
  p.DoPrintf(format, args, /*wrap_errors=*/true);
  std::vector<int> wrapped = p.WrappedArgs();
  auto error_at = [&](int index) {
    const FmtArg& a = args[static_cast<size_t>(index)];
    // An operand of %w that is not an error counts as a null error here; the text already shows it
    // as a bad verb.
    return a.kind == FmtArg::Kind::kError ? *static_cast<const Error*>(a.value) : Error();
  };
  if (wrapped.empty()) return New(std::move(text));
  // If that operand was null or no error, the result is still an error, with the text but without
  // a cause.
  if (wrapped.size() == 1) return WrapWithMessage(error_at(wrapped[0]), std::move(text));
  // Without indexes the arguments are already in rising order. "%[2]w %[1]w" records {1, 0}, which
  // becomes {0, 1}, so causes follow argument order. Sorting also puts repeats side by side, as
  // the duplicate check below needs.
  if (p.Reordered()) std::sort(wrapped.begin(), wrapped.end());
  std::vector<Error> errs;
  for (size_t i = 0; i < wrapped.size(); ++i) {
    if (i > 0 && wrapped[i - 1] == wrapped[i]) continue;
    Error e = error_at(wrapped[i]);
    if (e) errs.push_back(std::move(e));
  }
  return WrapMany(std::move(errs), std::move(text));
}

}  // namespace detail

// --- padding ---------------------------------------------------------------------

void Printer::ClearFlags() { f_ = FmtFlags{}; }

void Printer::WritePadding(int n) {
  // Callers pass width minus length, which is negative when the text is wider than the field.
  if (n <= 0) return;
  // Zero padding is allowed only to the left.
  buf_.append(static_cast<size_t>(n), f_.zero && !f_.minus ? '0' : ' ');
}

void Printer::PadString(std::string_view s) {
  if (!f_.widPresent || f_.wid == 0) {
    buf_.append(s);
    return;
  }
  // Width counts runes, not bytes: "é" in a field of 3 gets two blanks although it takes two
  // bytes.
  const int width = f_.wid - static_cast<int>(RuneCountInString(s));
  if (!f_.minus) {
    WritePadding(width);
    buf_.append(s);
  } else {
    buf_.append(s);
    WritePadding(width);
  }
}

// --- integers ----------------------------------------------------------------------

void Printer::FmtIntegerBase(uint64_t u, int base, bool is_signed, char32_t verb, bool upper) {
  const char* digits = upper ? kUpperDigits : kLowerDigits;
  const bool negative = is_signed && static_cast<int64_t>(u) < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude does not
  // fit an int64.
  if (negative) u = 0 - u;

  // Two ways to ask for leading zeros: %.3d or %03d. With both, the zero
  // flag is ignored and the padding is spaces.
  int prec = 0;
  if (f_.precPresent) {
    prec = f_.prec;
    if (prec == 0 && u == 0) {  // precision 0 and value 0 print nothing but padding
      const bool oldZero = f_.zero;
      // The zero flag is set aside so that "%05.0d" of 0 gives five blanks, not zeros.
      f_.zero = false;
      WritePadding(f_.wid);
      f_.zero = oldZero;
      return;
    }
  } else if (f_.zero && !f_.minus && f_.widPresent) {
    prec = f_.wid;
    // "%05d" of -42: prec drops from 5 to 4, the digits become "0042", and the sign completes
    // "-0042". Without the decrement the result would be one character too wide.
    if (negative || f_.plus || f_.space) --prec;  // room for the sign
  }

  // Right to left into a buffer big enough for 64 binary digits, the prefix
  // and the zeros a precision asks for; on the stack unless the precision is large.
  char small[96];
  std::string large;
  // The 72 leaves room beyond 64 binary digits for a prefix and a sign; every write below moves
  // towards the front of this space.
  const size_t size = static_cast<size_t>(std::max(prec, 0)) + 72;
  char* tmp = small;
  if (size > sizeof small) {
    large.resize(size);
    tmp = large.data();
  }
  size_t i = size;
  const auto b = static_cast<uint64_t>(base);
  while (u >= b) {
    tmp[--i] = digits[u % b];
    u /= b;
  }
  // The loop stops while u is still a digit, so this writes the leading one, and makes 0 print as
  // "0".
  tmp[--i] = digits[u];
  while (i > 0 && prec > static_cast<int>(size - i)) tmp[--i] = '0';

  if (f_.sharp) {
    switch (base) {
      case 2:
        tmp[--i] = 'b';
        tmp[--i] = '0';
        break;
      case 8:
        // Octal digits that already start with 0, for the value 0 or through padding, get no
        // second zero.
        if (tmp[i] != '0') tmp[--i] = '0';
        break;
      case 16:
        tmp[--i] = digits[16];
        tmp[--i] = '0';
        break;
    }
  }
  if (verb == 'O') {
    tmp[--i] = 'o';
    tmp[--i] = '0';
  }
  if (negative) {
    tmp[--i] = '-';
  } else if (f_.plus) {
    tmp[--i] = '+';
  } else if (f_.space) {
    tmp[--i] = ' ';
  }
  // Zero padding was handled above as a precision.
  const bool oldZero = f_.zero;
  // PadString would otherwise put zeros before the sign. With a precision, "%08.3d" of -5 must
  // give four blanks and then "-005".
  f_.zero = false;
  PadString(std::string_view(tmp + i, size - i));
  f_.zero = oldZero;
}

void Printer::Fmt0x64(uint64_t v, bool leading0x) {
  const bool sharp = f_.sharp;
  // The sharp flag is only borrowed: the flags are shared by the remaining elements of a
  // composite, so the old value is put back. Passing 'v' as the verb keeps the "0o" prefix of %O
  // out.
  f_.sharp = leading0x;
  FmtIntegerBase(v, 16, false, 'v', false);
  f_.sharp = sharp;
}

void Printer::FmtC(uint64_t c) {
  // Negative integers arrive as very large unsigned values, so this test turns them into
  // kRuneError too.
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  AppendRune(s, r);
  PadString(s);
}

void Printer::FmtQc(uint64_t c) {
  char32_t r = c > kMaxRune ? kRuneError : static_cast<char32_t>(c);
  std::string s;
  if (f_.plus) {
    AppendQuoteRuneToASCII(s, r);
  } else {
    AppendQuoteRune(s, r);
  }
  PadString(s);
}

void Printer::FmtUnicode(uint64_t u) {
  std::string hex;
  // The text is built backwards: 0x41 gives "14", is filled up to "1400", gets "+U" and is
  // reversed to "U+0041". A precision can raise the minimum of four digits but not lower it.
  int prec = 4;
  if (f_.precPresent && f_.prec > 4) prec = f_.prec;
  const uint64_t value = u;
  do {
    hex.push_back(kUpperDigits[u & 0xF]);
    u >>= 4;
    --prec;
  } while (u != 0);
  for (; prec > 0; --prec) hex.push_back('0');
  hex += "+U";
  std::reverse(hex.begin(), hex.end());
  // Appended after the reversal, which would scramble the bytes of a multi-byte rune.
  if (f_.sharp && value <= kMaxRune && IsPrint(static_cast<char32_t>(value))) {
    hex += " '";
    AppendRune(hex, static_cast<char32_t>(value));
    hex += '\'';
  }
  const bool oldZero = f_.zero;
  f_.zero = false;
  PadString(hex);
  f_.zero = oldZero;
}

void Printer::FmtInteger(uint64_t v, bool is_signed) {
  switch (verb_) {
    case 'v':
      // Under %#v unsigned values print in hex, 255 as 0xff, while signed ones stay decimal.
      if (f_.sharpV && !is_signed) {
        Fmt0x64(v, true);
      } else {
        FmtIntegerBase(v, 10, is_signed, verb_, false);
      }
      break;
    case 'd':
      FmtIntegerBase(v, 10, is_signed, verb_, false);
      break;
    case 'b':
      FmtIntegerBase(v, 2, is_signed, verb_, false);
      break;
    case 'o':
    case 'O':
      FmtIntegerBase(v, 8, is_signed, verb_, false);
      break;
    case 'x':
      FmtIntegerBase(v, 16, is_signed, verb_, false);
      break;
    case 'X':
      FmtIntegerBase(v, 16, is_signed, verb_, true);
      break;
    case 'c':
      FmtC(v);
      break;
    case 'q':
      FmtQc(v);
      break;
    case 'U':
      FmtUnicode(v);
      break;
    default:
      BadVerb();
  }
}

void Printer::FmtBool(bool v) {
  if (verb_ == 't' || verb_ == 'v') {
    PadString(v ? "true" : "false");
  } else {
    BadVerb();
  }
}

// --- floats ------------------------------------------------------------------------

void Printer::FmtFloatAs(double v, int size, char verb, int prec) {
  // The caller's prec is just the verb's default; a precision in the format replaces it.
  if (f_.precPresent) prec = f_.prec;
  // A leading sign slot, filled below when the number has no sign.
  std::string num = "+";
  AppendFloat(num, v, verb, prec, size);
  // If AppendFloat wrote a sign itself, the provisional one goes. From here on num[0] is the sign
  // and the digits start at num[1], which the code below relies on.
  if (num[1] == '-' || num[1] == '+') {
    num.erase(0, 1);
  }
  if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
  // Infinities and NaN do not look like numbers: no zero padding.
  if (num[1] == 'I' || num[1] == 'N') {
    const bool oldZero = f_.zero;
    f_.zero = false;
    // NaN shows a sign slot only when a flag asks for one, whereas an infinity keeps its sign and
    // prints as "+Inf" even without flags.
    if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
    PadString(num);
    f_.zero = oldZero;
    return;
  }
  // The sharp flag forces a decimal point and keeps trailing zeros for %g.
  if (f_.sharp && verb != 'b') {
    // Counts the significant digits still owed. For %#g of 1 it starts at 6, the '1' brings it to
    // 5, and after the added point five zeros give "1.00000". For %#f it stays at or below 0, so
    // just a missing point is added.
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec == -1 ? 6 : prec;
    }
    std::string tail;
    bool hasDecimalPoint = false;
    bool sawNonzeroDigit = false;
    for (size_t i = 1; i < num.size(); ++i) {
      const char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
        continue;
      }
      if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        // The exponent is cut off so that the point and the zeros land before it, and is put back
        // at the end: 1e+21 becomes 1.00000e+21.
        tail.assign(num, i);
        num.resize(i);
        break;
      }
      if (c != '0') sawNonzeroDigit = true;
      if (sawNonzeroDigit) --digits;  // significant digits after the first non-zero one
    }
    if (!hasDecimalPoint) {
      // The loop counts from the first non-zero character, so it has not counted this zero; with
      // six digits asked for, five more follow the point.
      if (num.size() == 2 && num[1] == '0') --digits;  // a lone 0 counts once
      num.push_back('.');
    }
    for (; digits > 0; --digits) num.push_back('0');
    num += tail;
  }
  if (f_.plus || num[0] != '+') {
    // Zero padding goes between the sign and the digits.
    if (f_.zero && !f_.minus && f_.widPresent && f_.wid > static_cast<int>(num.size())) {
      // "%+08.2f" of 3.14: num is "+3.14", five characters long, so the sign goes out first, then
      // three zeros, then the digits: "+0003.14".
      buf_.push_back(num[0]);
      WritePadding(f_.wid - static_cast<int>(num.size()));
      buf_.append(num, 1);
      return;
    }
    PadString(num);
    return;
  }
  // A positive number without the plus or space flag drops its sign slot before the width is
  // measured.
  PadString(std::string_view(num).substr(1));
}

void Printer::FmtFloat(double v, int bit_size) {
  switch (verb_) {
    case 'v':
      FmtFloatAs(v, bit_size, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      FmtFloatAs(v, bit_size, static_cast<char>(verb_), -1);
      break;
    case 'f':
    case 'e':
    case 'E':
      FmtFloatAs(v, bit_size, static_cast<char>(verb_), 6);
      break;
    case 'F':
      FmtFloatAs(v, bit_size, 'f', 6);
      break;
    default:
      BadVerb();
  }
}

// --- strings and bytes ---------------------------------------------------------------

std::string_view Printer::TruncateString(std::string_view s) const {
  if (f_.precPresent) {
    int n = f_.prec;
    for (size_t i = 0; i < s.size();) {
      // Cuts before the first rune beyond the precision. With precision 2, "héllo" is cut at byte
      // 3, giving "hé"; a precision of 0 gives an empty text at once.
      if (--n < 0) return s.substr(0, i);
      i += static_cast<unsigned char>(s[i]) < kRuneSelf ? 1 : DecodeRuneInString(s.substr(i)).size;
    }
  }
  return s;
}

void Printer::FmtS(std::string_view s) { PadString(TruncateString(s)); }

// Writes bytes as hex straight into buf_, so the final width has to be worked out before the first
// digit in order to pad on the left.
void Printer::FmtSbx(std::string_view s, bool upper) {
  const char* digits = upper ? kUpperDigits : kLowerDigits;
  int length = static_cast<int>(s.size());
  if (f_.precPresent && f_.prec < length) length = f_.prec;  // precision counts bytes here
  int width = 2 * length;
  if (width > 0) {
    if (f_.space) {
      // Two bytes under "% #x": 4 digits, doubled to 8 for the two prefixes, plus one blank makes
      // 9, as in "0xab 0xcd".
      if (f_.sharp) width *= 2;  // each byte gets its own 0x
      width += length - 1;       // blanks between the bytes
    } else if (f_.sharp) {
      width += 2;  // one 0x for the whole text
    }
  } else {
    // No bytes means no prefix either, just padding.
    if (f_.widPresent) WritePadding(f_.wid);
    return;
  }
  if (f_.widPresent && f_.wid > width && !f_.minus) WritePadding(f_.wid - width);
  if (f_.sharp) {
    buf_.push_back('0');
    buf_.push_back(digits[16]);
  }
  for (int i = 0; i < length; ++i) {
    if (f_.space && i > 0) {
      buf_.push_back(' ');
      if (f_.sharp) {
        buf_.push_back('0');
        buf_.push_back(digits[16]);
      }
    }
    const auto c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    buf_.push_back(digits[c >> 4]);
    buf_.push_back(digits[c & 0xF]);
  }
  if (f_.widPresent && f_.wid > width && f_.minus) WritePadding(f_.wid - width);
}

void Printer::FmtQ(std::string_view s) {
  // Truncating before quoting makes the precision count runes of the source, not quotes or
  // escapes: "%.2q" of hello gives "he" inside quotes.
  s = TruncateString(s);
  if (f_.sharp && CanBackquote(s)) {
    std::string raw = "`";
    raw += s;
    raw += '`';
    PadString(raw);
    return;
  }
  // The width applies to the quoted form, whose length is known only once quoting is done, hence
  // the separate string.
  const bool padded = f_.widPresent && f_.wid > 0;
  std::string q;
  std::string& out = padded ? q : buf_;  // without a width, quote in place
  if (f_.plus) {
    AppendQuoteToASCII(out, s);
  } else {
    AppendQuote(out, s);
  }
  if (padded) PadString(q);
}

void Printer::FmtString(std::string_view v) {
  switch (verb_) {
    case 'v':
      if (f_.sharpV) {
        FmtQ(v);
      } else {
        FmtS(v);
      }
      break;
    case 's':
      FmtS(v);
      break;
    case 'x':
      FmtSbx(v, false);
      break;
    case 'X':
      FmtSbx(v, true);
      break;
    case 'q':
      FmtQ(v);
      break;
    default:
      BadVerb();
  }
}

// Returns false, with nothing written, when the verb is not one that prints the bytes as a unit;
// the caller then has to print them another way.
bool Printer::FmtBytes(const uint8_t* data, size_t n, bool is_slice) {
  // A null pointer counts as empty whatever n says.
  const std::string_view s(reinterpret_cast<const char*>(data), data == nullptr ? 0 : n);
  switch (verb_) {
    case 's':
      FmtS(s);
      return true;
    case 'x':
      FmtSbx(s, false);
      return true;
    case 'X':
      FmtSbx(s, true);
      return true;
    case 'q':
      FmtQ(s);
      return true;
    case 'v':
      // A top-level []byte under %#v names itself "[]byte".
      if (f_.sharpV && is_slice && depth_ == 0) {
        buf_ += "[]byte";
        if (data == nullptr) {
          buf_ += "(nil)";
          return true;
        }
        buf_.push_back('{');
        for (size_t i = 0; i < n; ++i) {
          if (i > 0) buf_ += ", ";
          Fmt0x64(data[i], true);
        }
        buf_.push_back('}');
        return true;
      }
      return false;
    default:
      return false;
  }
}

// --- pointers, nil, composites --------------------------------------------------------

void Printer::FmtPointer(uintptr_t u) {
  switch (verb_) {
    case 'v':
      if (f_.sharpV) {
        buf_.push_back('(');
        buf_ += CurrentTypeName();
        buf_ += ")(";
        if (u == 0) {
          buf_ += "nil";
        } else {
          Fmt0x64(u, true);
        }
        buf_.push_back(')');
      } else if (u == 0) {
        PadString("<nil>");
      } else {
        Fmt0x64(u, !f_.sharp);
      }
      break;
    case 'p':
      Fmt0x64(u, !f_.sharp);
      break;
    case 'b':
    case 'o':
    case 'd':
    case 'x':
    case 'X':
      FmtInteger(u, false);
      break;
    default:
      BadVerb();
  }
}

// Writes without padding, so the width of the verb does not apply; FmtAbsent below does pad its
// "<nil>".
void Printer::FmtNilInterface() {
  if (f_.sharpV) {
    buf_ += CurrentTypeName();
    buf_ += "(nil)";
  } else {
    buf_ += "<nil>";
  }
}

void Printer::FmtAbsent() {
  if (f_.sharpV) {
    buf_.push_back('(');
    buf_ += CurrentTypeName();
    buf_ += ")(nil)";
  } else {
    PadString("<nil>");
  }
}

bool Printer::WantsMethods() const {
  // False while BadVerb prints its operand and under %#v, so both are told not to use a value's
  // own methods.
  if (erroring_ || f_.sharpV) return false;
  switch (verb_) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      return true;
    default:
      return false;
  }
}

std::string Printer::CurrentTypeName() const {
  // The name belongs to the argument PrintArg is working on; outside such a call it is empty.
  return arg_ != nullptr ? arg_->type_name() : std::string();
}

void Printer::BeginRecord() {
  if (f_.sharpV) buf_ += CurrentTypeName();
  buf_.push_back('{');
  field_count_ = 0;
}

void Printer::FieldArg(std::string_view name, const FmtArg& value) {
  // A field that is itself a record runs BeginRecord on the same printer and sets field_count_ to
  // 0. The local copy preserves this record's position, without which later separators would be
  // lost.
  const size_t mine = field_count_;
  if (mine > 0) buf_ += f_.sharpV ? ", " : " ";
  if ((f_.plusV || f_.sharpV) && !name.empty()) {
    buf_ += name;
    buf_.push_back(':');
  }
  PrintNested(value);
  field_count_ = mine + 1;  // a nested record reset the count
}

void Printer::EndRecord() { buf_.push_back('}'); }

void Printer::BeginList() {
  if (f_.sharpV) {
    buf_ += CurrentTypeName();
    buf_.push_back('{');
  } else {
    buf_.push_back('[');
  }
}

// The index serves just to decide on a separator, so elements must be passed in the order they are
// to appear, starting at 0.
void Printer::ListElement(size_t index, const FmtArg& element) {
  if (index > 0) buf_ += f_.sharpV ? ", " : " ";
  PrintNested(element);
}

void Printer::EndList() { buf_.push_back(f_.sharpV ? '}' : ']'); }

void Printer::NilList() {
  if (f_.sharpV) {
    buf_ += CurrentTypeName();
    buf_ += "(nil)";
  } else {
    buf_ += "[]";
  }
}

void Printer::BeginMap() {
  if (f_.sharpV) {
    buf_ += CurrentTypeName();
    buf_.push_back('{');
  } else {
    buf_ += "map[";
  }
}

// Key and value are both nested values and use the verb of the whole map. Entries appear in the
// order of the calls; nothing is sorted here.
void Printer::MapEntry(size_t index, const FmtArg& key, const FmtArg& value) {
  if (index > 0) buf_ += f_.sharpV ? ", " : " ";
  PrintNested(key);
  buf_.push_back(':');
  PrintNested(value);
}

void Printer::EndMap() { buf_.push_back(f_.sharpV ? '}' : ']'); }

void Printer::NilMap() {
  if (f_.sharpV) {
    buf_ += CurrentTypeName();
    buf_ += "(nil)";
  } else {
    buf_ += "map[]";
  }
}

void Printer::Referenced(const FmtArg& pointee) {
  buf_.push_back('&');
  PrintNested(pointee);
}

// --- arguments ---------------------------------------------------------------------

void Printer::WriteVerb(char32_t verb) { AppendRune(buf_, verb); }

void Printer::BadVerb() {
  // Set while the operand is printed so that WantsMethods refuses its methods; cleared again at
  // the end.
  erroring_ = true;
  buf_ += kPercentBang;
  WriteVerb(verb_);
  buf_.push_back('(');
  // A nil operand has no type to name, so "%d" of nil gives "%!d(<nil>)", whereas other operands
  // print as type=value.
  if (arg_ != nullptr && arg_->kind != FmtArg::Kind::kNil) {
    buf_ += arg_->type_name();
    buf_.push_back('=');
    const int depth = depth_;
    // The operand prints as if it stood at the top level, even when the bad verb was met inside a
    // composite; the real depth is restored afterwards.
    depth_ = 0;
    PrintArg(*arg_, 'v');
    depth_ = depth;
  } else {
    buf_ += "<nil>";
  }
  buf_.push_back(')');
  erroring_ = false;
}

void Printer::BadArgNum(char32_t verb) {
  buf_ += kPercentBang;
  WriteVerb(verb);
  buf_ += kBadIndex;
}

void Printer::MissingArg(char32_t verb) {
  buf_ += kPercentBang;
  WriteVerb(verb);
  buf_ += kMissing;
}

// Sends one argument to its formatter. Nil and the verbs 'T', 'p' and 'w' are settled here;
// everything else goes through the argument's print function, which calls back into this printer.
void Printer::PrintArg(const FmtArg& arg, char32_t verb) {
  // Composites re-enter this function for each element. Restoring arg_ and verb_ lets the outer
  // value find its own type name and verb again afterwards.
  const FmtArg* saved_arg = arg_;
  const char32_t saved_verb = verb_;
  arg_ = &arg;
  verb_ = verb;
  if (arg.kind == FmtArg::Kind::kNil) {
    if (depth_ > 0) {
      FmtNilInterface();  // a nil inside a composite prints the same for every verb
    } else if (verb == 'T' || verb == 'v') {
      PadString("<nil>");
    } else {
      BadVerb();
    }
  } else if (depth_ == 0 && verb == 'T') {
    // Going through FmtS makes width and precision apply to type names too.
    FmtS(arg.type_name());
  } else if (depth_ == 0 && verb == 'p') {
    if (arg.is_pointer) {
      Fmt0x64(arg.address, !f_.sharp);
    } else {
      BadVerb();
    }
  } else if (verb == 'w') {
    // %w takes an error, and only in Errorf; it prints like %v.
    if (arg.kind == FmtArg::Kind::kError && wrap_errs_) {
      // Switching verb_ as well makes nested values, which take their verb from it, print as under
      // %v.
      verb_ = 'v';
      arg.print(*this, arg.value);
    } else {
      BadVerb();
    }
  } else {
    arg.print(*this, arg.value);
  }
  arg_ = saved_arg;
  verb_ = saved_verb;
}

void Printer::PrintNested(const FmtArg& value) {
  // A depth above 0 changes how nil prints, turns off the special handling of 'T' and 'p', and
  // stops byte slices from naming themselves in FmtBytes.
  ++depth_;
  PrintArg(value, verb_);
  --depth_;
}

// Leaves depth_ alone, so a value passed on from the top level still counts as top level.
void Printer::PrintSameLevel(const FmtArg& value) { PrintArg(value, verb_); }

void Printer::DoPrint(std::span<const FmtArg> args) {
  bool prevString = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const bool isString = args[i].kind == FmtArg::Kind::kString;
    // A blank between two operands when neither is a string.
    if (i > 0 && !isString && !prevString) buf_.push_back(' ');
    PrintArg(args[i], 'v');
    prevString = isString;
  }
}

void Printer::DoPrintln(std::span<const FmtArg> args) {
  for (size_t i = 0; i < args.size(); ++i) {
    // Unlike DoPrint, this puts a blank between all operands, strings included.
    if (i > 0) buf_.push_back(' ');
    PrintArg(args[i], 'v');
  }
  buf_.push_back('\n');
}

// Each round of the loop copies literal text, then reads flags, index, width, precision and verb
// in that order. argNum is the next argument to use; '*' and verbs advance it and an explicit
// index moves it.
void Printer::DoPrintf(std::string_view format, std::span<const FmtArg> args, bool wrap_errors) {
  wrap_errs_ = wrap_errors;
  reordered_ = false;
  wrapped_.clear();
  const size_t end = format.size();
  const size_t numArgs = args.size();
  size_t argNum = 0;
  bool afterIndex = false;  // the previous item was an index like [3]

  // Go's argNumber: an explicit "[n]" index at format[i].
  auto argNumber = [&](size_t i, bool* found) {
    *found = false;
    if (i >= end || format[i] != '[') return i;
    // Set even when the index proves bad, so one index anywhere in the format turns off the report
    // of unused arguments at the end.
    reordered_ = true;
    int index;
    size_t wid;
    const bool ok = ParseArgNumber(format.substr(i), &index, &wid);
    if (ok && index >= 0 && static_cast<size_t>(index) < numArgs) {
      argNum = static_cast<size_t>(index);
      *found = true;
      return i + wid;
    }
    // The fault is only noted, and parsing goes on, because the message needs the verb, which has
    // not been read yet. argNum keeps its old value.
    good_arg_num_ = false;
    *found = ok;
    return i + wid;
  };

  for (size_t i = 0; i < end;) {
    good_arg_num_ = true;
    const size_t lasti = i;
    while (i < end && format[i] != '%') ++i;
    if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    ++i;  // past the '%'

    ClearFlags();
    for (; i < end; ++i) {
      const char c = format[i];
      if (c == '#') {
        f_.sharp = true;
      } else if (c == '0') {
        f_.zero = true;
      } else if (c == '+') {
        f_.plus = true;
      } else if (c == '-') {
        f_.minus = true;
      } else if (c == ' ') {
        f_.space = true;
      } else {
        break;
      }
    }

    // This index may belong to a '*' width or to the verb. In "%[2]*[1]d" with arguments 7 and 3
    // it selects the 3 as the width, and the later index selects the 7.
    i = argNumber(i, &afterIndex);

    // Width.
    if (i < end && format[i] == '*') {
      ++i;
      f_.widPresent = IntFromArg(args, &argNum, &f_.wid);
      if (!f_.widPresent) buf_ += kBadWidth;
      if (f_.wid < 0) {  // a negative width means left-justify
        // "%*d" with -5 and 42 prints 42 followed by three blanks. The range check in IntFromArg
        // means the negation cannot overflow.
        f_.wid = -f_.wid;
        f_.minus = true;
      }
      // The '*' has used up the index, so another one may follow for the precision or the verb.
      afterIndex = false;
    } else {
      f_.widPresent = ParseNum(format, i, end, &f_.wid, &i);
      // An index must stand directly before a '*' or the verb; a number in between makes it a bad
      // index.
      if (afterIndex && f_.widPresent) good_arg_num_ = false;  // "%[3]2d"
    }

    // Precision.
    if (i + 1 < end && format[i] == '.') {
      ++i;
      if (afterIndex) good_arg_num_ = false;  // "%[3].2d"
      i = argNumber(i, &afterIndex);
      if (i < end && format[i] == '*') {
        ++i;
        f_.precPresent = IntFromArg(args, &argNum, &f_.prec);
        if (f_.prec < 0) {  // a negative precision means none
          f_.prec = 0;
          f_.precPresent = false;
        }
        // A negative precision also gets here: it is reported, and the value is then printed
        // without one.
        if (!f_.precPresent) buf_ += kBadPrec;
        afterIndex = false;
      } else {
        f_.precPresent = ParseNum(format, i, end, &f_.prec, &i);
        if (!f_.precPresent) {
          // A point without digits means precision 0, so "%.f" prints no decimals.
          f_.prec = 0;
          f_.precPresent = true;
        }
      }
    }

    // Skipped if an index has just been read, so a second one in a row is not parsed and its '['
    // becomes the verb.
    if (!afterIndex) i = argNumber(i, &afterIndex);

    if (i >= end) {
      buf_ += kNoVerb;
      break;
    }

    char32_t verb = static_cast<unsigned char>(format[i]);
    size_t size = 1;
    if (verb >= kRuneSelf) {
      DecodedRune d = DecodeRuneInString(format.substr(i));
      verb = d.rune;
      size = d.size;
    }
    i += size;

    // Tested before the argument checks, so "%%" works with no arguments left and after a bad
    // index.
    if (verb == '%') {  // a literal percent takes no operand and ignores width
      buf_.push_back('%');
    } else if (!good_arg_num_) {
      BadArgNum(verb);
    } else if (argNum >= numArgs) {
      MissingArg(verb);
    } else {
      // Recorded before the operand's kind is known; ErrorfArgs sorts out those that are not
      // errors.
      if (verb == 'w') wrapped_.push_back(static_cast<int>(argNum));
      if (verb == 'v' || verb == 'w') {
        // The flags are moved, not copied, so that number and string formatters do not apply them
        // again: "%+v" of 5 prints "5", not "+5".
        f_.sharpV = f_.sharp;  // Go syntax
        f_.sharp = false;
        f_.plusV = f_.plus;  // field names
        f_.plus = false;
      }
      PrintArg(args[argNum], verb);
      // Continues from the argument just used, so after "%[2]d" a plain "%d" takes the third.
      ++argNum;
    }
  }

  // Arguments left over, unless the format picked them by index.
  if (!reordered_ && argNum < numArgs) {
    // The last verb's width and flags would otherwise carry over to the leftover values.
    ClearFlags();
    buf_ += kExtra;
    for (size_t k = argNum; k < numArgs; ++k) {
      if (k > argNum) buf_ += ", ";
      if (args[k].kind == FmtArg::Kind::kNil) {
        buf_ += "<nil>";
      } else {
        buf_ += args[k].type_name();
        buf_.push_back('=');
        PrintArg(args[k], 'v');
      }
    }
    buf_.push_back(')');
  }
}

}  // namespace base
