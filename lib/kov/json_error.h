// The platform JSON library's failures in this client's own words: what was wrong and where,
// never the library's exception text. A pure function, safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace kov {

// What the exception says was wrong with a JSON text or value: "kov: malformed JSON at byte 12",
// "kov: number out of range in JSON at byte 3", "kov: text that is not valid UTF-8", ... The
// position (the byte offset the parser reached, 0 when unknown) is used when the exception
// carries none.
std::string jsonErrorText(const nlohmann::json::exception& e, size_t position = 0);
// The same without the "kov: " prefix, for a text that names its operation first.
std::string jsonFault(const nlohmann::json::exception& e, size_t position = 0);

}  // namespace kov
