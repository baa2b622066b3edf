// The engine behind base::Sprintf: a type-erased argument (FmtArg) and the
// Printer that parses Go format verbs and writes values. A Printer lives for
// one formatting call on one thread; hooks receive it to print their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base {

class Printer;

// One argument of a formatting call: a pointer to the value and the
// functions that print it and name its type. It refers to the caller's
// value and must not outlive the call.
struct FmtArg {
  enum class Kind : uint8_t {
    kNil,     // Go's nil interface: nullptr, a null base::Error
    kString,  // a string kind (Sprint puts no blanks next to it)
    kInt,     // an integer kind: int_value holds it (for '*' widths)
    kUint,    // an unsigned kind: int_value holds its bits
    kError,   // a non-null base::Error: value points to it
    kOther,
  };
  const void* value = nullptr;
  void (*print)(Printer&, const void*) = nullptr;  // prints with the Printer's verb
  std::string (*type_name)() = nullptr;            // Go's %T text
  Kind kind = Kind::kOther;
  bool is_pointer = false;  // %p applies: address holds the pointer (or data) address
  uintptr_t address = 0;
  int64_t int_value = 0;
};

// The flags of the verb being printed, as Go's fmt keeps them.
struct FmtFlags {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;   // %+v: record field names
  bool sharpV = false;  // %#v: Go syntax
  bool widPresent = false;
  bool precPresent = false;
  int wid = 0;
  int prec = 0;
};

namespace detail {
template <class T>
FmtArg MakeFmtArg(const T& value);
}  // namespace detail

class Printer {
 public:
  explicit Printer(std::string& out) : buf_(out) {}
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  // --- what hooks (GoFormat) use ---------------------------------------------

  // The verb being printed ('v', 'd', 's', ...) and its flags.
  char32_t Verb() const { return verb_; }
  const FmtFlags& Flags() const { return f_; }
  bool PlusV() const { return f_.plusV; }
  bool SharpV() const { return f_.sharpV; }
  // True at the top level of an argument (pointers to records print "&{...}" there).
  bool TopLevel() const { return depth_ == 0; }

  // Raw output, no padding.
  void WriteString(std::string_view s) { buf_.append(s); }
  void WriteByte(char c) { buf_.push_back(c); }
  // s padded to the width.
  void PadString(std::string_view s);

  // A record in Go's layout: "{a b}", "{Name:a Other:b}" under %+v and
  // "pkg.T{Name:a, Other:b}" under %#v. Each field is printed with the
  // current verb and flags; an empty name prints no "Name:".
  void BeginRecord();
  template <class T>
  void Field(std::string_view name, const T& value) {
    FieldArg(name, detail::MakeFmtArg(value));
  }
  void EndRecord();

  // A nested value printed with the current verb and flags.
  template <class T>
  void Value(const T& value) {
    PrintNested(detail::MakeFmtArg(value));
  }

  // Go's bad-verb text for the current value: "%!d(string=hi)".
  void BadVerb();

  // --- what the value dispatch (fmt_value.h) uses ------------------------------

  void FmtBool(bool v);
  void FmtInteger(uint64_t v, bool is_signed);
  void FmtFloat(double v, int bit_size);
  void FmtString(std::string_view v);
  // A text from String()/Error(), printed for the verbs v s x X q.
  void FmtMethodText(std::string_view v) { FmtString(v); }
  // A byte slice or array under s q x X (and a top-level slice under %#v,
  // "[]byte{0x1, 0x2}"); false leaves other verbs to the caller, which prints
  // the elements.
  bool FmtBytes(const uint8_t* data, size_t n, bool is_slice);
  // Pointer kinds: %v prints "<nil>" or the address; %#v "(*T)(0x..)".
  void FmtPointer(uintptr_t address);
  // "<nil>" of a nested nil interface, "error(nil)" under %#v.
  void FmtNilInterface();
  // An absent optional: "<nil>" padded; "(*T)(nil)" under %#v.
  void FmtAbsent();

  // True when Go would call an Error() or String() method for this verb.
  bool WantsMethods() const;
  // True while a bad-verb text prints its value (methods are not called then).
  bool Erroring() const { return erroring_; }
  // Prints another form of the current value at the same level (an engaged
  // optional prints its value).
  void PrintSameLevel(const FmtArg& value);

  // Lists and maps: Go's "[a b]" / "map[k:v]" and %#v "[]T{a, b}".
  void BeginList();
  void ListElement(size_t index, const FmtArg& element);
  void EndList();
  // A nil slice under %#v: "[]T(nil)"; "[]" otherwise.
  void NilList();
  void BeginMap();
  void MapEntry(size_t index, const FmtArg& key, const FmtArg& value);
  void EndMap();
  void NilMap();
  // "&" then the value, for a pointer to a composite at the top level.
  void Referenced(const FmtArg& pointee);

  // The current argument's Go type name (%T).
  std::string CurrentTypeName() const;

  // --- the calls -----------------------------------------------------------------

  // Go's Fprintf core. With wrap_errors set (Errorf), %w accepts errors and
  // the indexes of the %w arguments are collected in WrappedArgs().
  void DoPrintf(std::string_view format, std::span<const FmtArg> args, bool wrap_errors = false);
  void DoPrint(std::span<const FmtArg> args);
  void DoPrintln(std::span<const FmtArg> args);
  const std::vector<int>& WrappedArgs() const { return wrapped_; }
  bool Reordered() const { return reordered_; }

 private:
  void FieldArg(std::string_view name, const FmtArg& value);
  void PrintNested(const FmtArg& value);
  void PrintArg(const FmtArg& arg, char32_t verb);
  void ClearFlags();
  void WritePadding(int n);
  void FmtIntegerBase(uint64_t u, int base, bool is_signed, char32_t verb, bool upper);
  void Fmt0x64(uint64_t v, bool leading0x);
  void FmtC(uint64_t c);
  void FmtQc(uint64_t c);
  void FmtUnicode(uint64_t u);
  void FmtFloatAs(double v, int size, char verb, int prec);
  void FmtS(std::string_view s);
  void FmtSbx(std::string_view s, bool upper);
  void FmtQ(std::string_view s);
  std::string_view TruncateString(std::string_view s) const;
  void BadArgNum(char32_t verb);
  void MissingArg(char32_t verb);
  void WriteVerb(char32_t verb);

  std::string& buf_;
  FmtFlags f_;
  char32_t verb_ = 'v';
  int depth_ = 0;
  size_t field_count_ = 0;
  bool erroring_ = false;
  bool wrap_errs_ = false;
  bool reordered_ = false;
  bool good_arg_num_ = true;
  const FmtArg* arg_ = nullptr;
  std::vector<int> wrapped_;
};

}  // namespace base
