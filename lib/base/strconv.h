// Go-compatible number and string conversions (Go's strconv): the same
// accepted syntax, results and error texts. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace base {

// Sentinels carried as NumError::Err, found with base::Is.
extern const Error ErrSyntax;  // "invalid syntax"
extern const Error ErrRange;   // "value out of range"

// A failed conversion (Go's *strconv.NumError). Message():
//   strconv.ParseInt: parsing "12a": invalid syntax
// Err is ErrSyntax, ErrRange or an error naming a bad base or bit size; it is
// the cause, so Is(err, ErrRange) holds for a wrapped NumError too.
class NumError : public ErrorObject {
 public:
  NumError(std::string func, std::string num, Error err)
      : Func(std::move(func)), Num(std::move(num)), Err(std::move(err)) {}
  std::string Message() const override;
  std::vector<Error> Causes() const override { return {Err}; }

  std::string Func;  // the failing function: "ParseInt", "ParseFloat", ...
  std::string Num;   // the input
  Error Err;         // why it failed
};

// --- parsing -----------------------------------------------------------------

// Go's strconv.ParseInt. base 0 takes the base from a prefix ("0b", "0o",
// "0x", a bare leading "0" for octal) and then allows underscores between
// digits; otherwise base must be 2..36. bitSize 0 means 64; the result must
// fit a signed integer of bitSize bits (else ErrRange; Go also hands back the
// clamped limit, which a Result cannot carry). The first fault met decides:
// an overflow before a bad character is ErrRange.
Result<int64_t> ParseInt(std::string_view s, int base, int bitSize);
// Go's strconv.ParseUint: as ParseInt without a sign.
Result<uint64_t> ParseUint(std::string_view s, int base, int bitSize);
// Go's strconv.Atoi: ParseInt(s, 10, bits of int) with Func "Atoi".
Result<int> Atoi(std::string_view s);
// Go's strconv.ParseFloat: decimal and hexadecimal ("0x1.8p3") forms with
// Go's underscore rules, "inf", "infinity" and "nan" in any case (a sign only
// before the infinities), correctly rounded to bitSize 32 or 64. A value too
// large gives ErrRange (the error carries no value; Go's is +-Inf); a value
// too small to represent rounds to zero without error.
Result<double> ParseFloat(std::string_view s, int bitSize);
// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);

// --- formatting --------------------------------------------------------------

// Go's FormatInt/FormatUint/Itoa. base must be 2..36 (else base::Panic, as
// Go panics); digits above 9 are lower-case letters.
std::string FormatInt(int64_t i, int base);
std::string FormatUint(uint64_t i, int base);
std::string Itoa(int64_t i);
void AppendInt(std::string& out, int64_t i, int base);
void AppendUint(std::string& out, uint64_t i, int base);

// Go's strconv.FormatFloat. fmt: 'e' 'E' 'f' 'g' 'G' (decimal), 'b'
// (binary exponent, "4503599627370496p-52"), 'x' 'X' (hexadecimal mantissa,
// "0x1.8p+01"). prec -1 gives the fewest digits that read back exactly;
// bitSize 32 rounds as a float first. Infinities and NaN are "+Inf", "-Inf"
// and "NaN"; an unknown fmt gives "%" followed by it.
std::string FormatFloat(double f, char fmt, int prec, int bitSize);
void AppendFloat(std::string& out, double f, char fmt, int prec, int bitSize);

// Go's strconv.FormatBool: "true" or "false".
std::string FormatBool(bool b);

// The value of one hexadecimal digit (either case); -1 for any other byte.
int HexDigitValue(char c);

// --- quoting -----------------------------------------------------------------

// Go's strconv.Quote: a double-quoted literal. \a \b \f \n \r \t \v \\ \" are
// escaped as such, other control characters as \x.., bytes that are not
// valid UTF-8 as \x.., non-printable runes as \u.... or \U........;
// printable non-ASCII runes are kept.
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);
// Go's strconv.QuoteToASCII: as Quote, but every non-ASCII rune is escaped.
std::string QuoteToASCII(std::string_view s);
void AppendQuoteToASCII(std::string& out, std::string_view s);
// Go's strconv.QuoteRune / QuoteRuneToASCII: a single-quoted rune literal;
// an invalid rune is quoted as U+FFFD.
std::string QuoteRune(char32_t r);
std::string QuoteRuneToASCII(char32_t r);
void AppendQuoteRune(std::string& out, char32_t r);
void AppendQuoteRuneToASCII(std::string& out, char32_t r);
// Go's strconv.CanBackquote: s can be written as a `raw` literal (no control
// characters other than tab, no backquote, valid UTF-8, no byte order mark).
bool CanBackquote(std::string_view s);
// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(char32_t r);

// Go's strconv.Unquote: the value of a "double-quoted", 'single-quoted' or
// `raw` literal. Any other input is ErrSyntax (the error is ErrSyntax itself,
// as in Go).
Result<std::string> Unquote(std::string_view s);

// Go's strconv.UnquoteChar: decodes the first character or escape of s inside
// a literal quoted with `quote`.
struct UnquotedChar {
  char32_t value;  // the rune, or the byte value of a \x or octal escape
  bool multibyte;  // value is a rune to be UTF-8 encoded
  std::string_view tail;
};
Result<UnquotedChar> UnquoteChar(std::string_view s, char quote);

}  // namespace base
