// The readers of each request source: a getter yields one text and whether the source has the
// key, a slice getter every text under the key. They never fail and only read the request
// (apart from the request model's own parsing on first use); run on the request's handler.
#pragma once

#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

std::pair<std::string, bool> path(Request& req, const Params* params, std::string_view key,
                                  std::span<const std::string> defaults);
std::pair<std::string, bool> postForm(Request& req, const Params* params, std::string_view key,
                                      std::span<const std::string> defaults);
std::pair<std::string, bool> query(Request& req, const Params* params, std::string_view key,
                                   std::span<const std::string> defaults);
std::pair<std::string, bool> cookie(Request& req, const Params* params, std::string_view key,
                                    std::span<const std::string> defaults);
std::pair<std::string, bool> header(Request& req, const Params* params, std::string_view key,
                                    std::span<const std::string> defaults);
std::pair<std::string, bool> rawBody(Request& req, const Params* params, std::string_view key,
                                     std::span<const std::string> defaults);

std::vector<std::string> pathSlice(Request& req, const Params* params, std::string_view key,
                                   std::span<const std::string> defaults);
std::vector<std::string> postFormSlice(Request& req, const Params* params, std::string_view key,
                                       std::span<const std::string> defaults);
std::vector<std::string> querySlice(Request& req, const Params* params, std::string_view key,
                                    std::span<const std::string> defaults);
std::vector<std::string> cookieSlice(Request& req, const Params* params, std::string_view key,
                                     std::span<const std::string> defaults);
std::vector<std::string> headerSlice(Request& req, const Params* params, std::string_view key,
                                     std::span<const std::string> defaults);
std::vector<std::string> rawBodySlice(Request& req, const Params* params, std::string_view key,
                                      std::span<const std::string> defaults);

// Attaches the readers of each rule by its key ("json", "file_name" and others get none).
void attachReaders(std::vector<TagInfo>& rules);

}  // namespace tamber::pkg::app::server::binding::internal::decoder
