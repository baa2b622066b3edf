// Tag names of the tracing interface that the system passes.
#pragma once

#include <string_view>

namespace quorvtracer::ext {

inline constexpr std::string_view TableTag = "table";
inline constexpr std::string_view ComponentVersionTag = "component_version";
inline constexpr std::string_view LanguageTag = "language";

}  // namespace quorvtracer::ext
