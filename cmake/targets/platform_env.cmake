# The host environment (lib/platform/env) decodes the region file with nlohmann-json.
find_package(nlohmann_json REQUIRED)
target_link_libraries(platform PUBLIC nlohmann_json::nlohmann_json)
