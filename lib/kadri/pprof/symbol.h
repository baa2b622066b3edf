// The symbol lookup of "/debug/pprof/symbol": code addresses of this process to the names of the
// functions holding them, in the form profile readers ask for. Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/kadri/pprof/cpu_profile.h"

namespace kadri::pprof {

// The most addresses one request may look up, and the longest request text.
inline constexpr size_t kMaxSymbolAddresses = 65536;
inline constexpr size_t kMaxSymbolRequestBytes = 1 << 20;

// `addresses` is the request's body (or its query text): hexadecimal "0x..." addresses joined
// by '+'. Empty: the answer "num_symbols: 1\n" (lookups are available). Otherwise one line
// "0x<address> <function>\n" per address that some function holds, in request order; words
// that are no address are skipped. Longer requests are refused with 400.
Reply Symbol(std::string_view addresses, const std::function<std::string(uintptr_t)>& lookup);

}  // namespace kadri::pprof
