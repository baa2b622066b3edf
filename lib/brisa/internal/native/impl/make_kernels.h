// Fills a kernel table with the instantiations of every kernel for one vector-operations type
// S. Included only by the sources of the two kernel sets.
#pragma once

#include "lib/brisa/internal/native/impl/lookup_impl.h"
#include "lib/brisa/internal/native/impl/number_impl.h"
#include "lib/brisa/internal/native/impl/scan_impl.h"
#include "lib/brisa/internal/native/impl/string_impl.h"
#include "lib/brisa/internal/native/impl/utf8_impl.h"
#include "lib/brisa/internal/native/kernels.h"

namespace brisa::internal::native::impl {

// Usable in a constant expression, so a kernel set can keep its table as a static constexpr object
// that needs no setup at run time. The name pointer is stored as given and must outlive the table,
// as a string literal does.
template <class S>
constexpr Kernels MakeKernels(const char* name) {
  // A kernel added to Kernels without an assignment below still compiles and keeps its initial
  // value.
  Kernels k{};
  k.name = name;
  k.lspace = &Scan<S>::Lspace;
  k.value = &Scan<S>::Value;
  k.vstring = &Scan<S>::Vstring;
  k.skip_one = &Scan<S>::SkipOne;
  k.skip_one_fast = &Scan<S>::SkipOneFast;
  k.skip_array = &Scan<S>::SkipArray;
  k.skip_object = &Scan<S>::SkipObject;
  k.skip_number = &Scan<S>::SkipNumber;
  k.validate_one = &Scan<S>::ValidateOne;
  k.get_by_path = &Scan<S>::GetByPath;
  // Number takes S but calls none of its operations, so these seven kernels run the same algorithm
  // in each set.
  k.vnumber = &Number<S>::Vnumber;
  k.vsigned = &Number<S>::Vsigned;
  k.vunsigned = &Number<S>::Vunsigned;
  k.f64toa = &Number<S>::F64toa;
  k.f32toa = &Number<S>::F32toa;
  k.i64toa = &Number<S>::I64toa;
  k.u64toa = &Number<S>::U64toa;
  k.quote = &Strings<S>::Quote;
  k.unquote = &Strings<S>::Unquote;
  k.html_escape = &Strings<S>::HtmlEscape;
  k.validate_utf8 = &Utf8<S>::Validate;
  k.validate_utf8_fast = &Utf8<S>::ValidateFast;
  k.lookup_small_key = &Lookup<S>::SmallKey;
  return k;
}

}  // namespace brisa::internal::native::impl
