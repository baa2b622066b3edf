// The Unicode letters and decimal digits (general categories L and Nd), for the rule of valid
// JSON tag names. A pure function over a generated table; safe from any thread.
#pragma once

namespace brisa::internal::resolver {

// Whether r is a Unicode letter or a Unicode decimal digit.
bool IsLetterOrDigit(char32_t r);

}  // namespace brisa::internal::resolver
