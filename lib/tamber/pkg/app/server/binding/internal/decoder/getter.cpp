/*
 * Looks up a key in one request source at a time and hands these lookups to the rules of a field.
 * attachReaders runs while a field decoder is being built and gives each rule a single-value
 * reader and a list reader, which the decoder later calls in rule order. In a single-value result
 * a default fills the text but does not set the flag, so the caller can still go on to its next
 * rule. A list result has no such flag, so there a default looks the same as request data; the
 * field decoders therefore pass no defaults and apply the rule's default themselves.
 */
#include "lib/tamber/pkg/app/server/binding/internal/decoder/getter.h"

#include "lib/tamber/pkg/common/errors/errors.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

namespace {

// Defaults replace an empty result as a whole; they are not mixed with found values.
std::vector<std::string> orDefaults(std::vector<std::string> found, std::span<const std::string> defaults) {
  if (found.empty()) found.assign(defaults.begin(), defaults.end());
  return found;
}

// Every value of args under exactly key, in order.
std::vector<std::string> argsValues(const protocol::Args& args, std::string_view key) {
  std::vector<std::string> out;
  args.VisitAll([&](std::string_view k, std::string_view v) {
    if (k == key) out.emplace_back(v);
  });
  return out;
}

// The multipart form values under key, or null when the body is no parsable form with values
// (a form that is there but does not parse marks the request, which fails the bind).
const std::vector<std::string>* multipartValues(Request& req, std::string_view key) {
  auto form = req.MultipartForm();
  if (!form.ok() && !base::Is(form.err(), common::errors::ErrNoMultipartForm)) req.MarkFormIncomplete();
  // The returned pointer refers into the request's own form, so it must not be kept beyond it. A
  // key that the form lacks gives null as well.
  if (!form.ok() || *form == nullptr || (*form)->Value.empty()) return nullptr;
  auto it = (*form)->Value.find(std::string(key));
  return it == (*form)->Value.end() ? nullptr : &it->second;
}

// The declared length admits a whole body (not chunked, not to the connection's end).
bool hasRawBody(Request& req) { return req.Header.ContentLength() > 0; }

}  // namespace

std::pair<std::string, bool> path(Request&, const Params* params, std::string_view key,
                                  std::span<const std::string> defaults) {
  // Without route parameters nothing can be found, so the default comes back with a false flag.
  if (params == nullptr) return {defaults.empty() ? "" : defaults[0], false};
  auto [v, ok] = params->Get(key);
  std::string text(v);
  // A parameter that is present but empty also takes the default, while the flag stays true: an
  // empty "id" with default "7" gives "7" and true.
  if (text.empty() && !defaults.empty()) text = defaults[0];
  return {text, ok};
}

// Searches the urlencoded body, then the multipart values, then the query string; the first hit
// wins.
std::pair<std::string, bool> postForm(Request& req, const Params*, std::string_view key,
                                      std::span<const std::string> defaults) {
  if (auto [v, ok] = req.PostArgs()->PeekExists(key); ok) return {v, true};
  // An empty multipart value does not count as a hit: with a form value a="" and the query a=1 the
  // result is "1". An empty urlencoded value above does count.
  if (const auto* values = multipartValues(req, key); values && !values->empty() && !(*values)[0].empty()) {
    return {(*values)[0], true};
  }
  if (auto [v, ok] = req.URI()->QueryArgs().PeekExists(key); ok) return {v, true};
  return {defaults.empty() ? "" : defaults[0], false};
}

std::pair<std::string, bool> query(Request& req, const Params*, std::string_view key,
                                   std::span<const std::string> defaults) {
  auto [v, ok] = req.URI()->QueryArgs().PeekExists(key);
  if (!ok && v.empty() && !defaults.empty()) v = defaults[0];
  return {v, ok};
}

std::pair<std::string, bool> cookie(Request& req, const Params*, std::string_view key,
                                    std::span<const std::string> defaults) {
  // The visitor has no way to stop early, so the flag inside found keeps the first match: for a=1;
  // a=2 the result is "1". cookieSlice returns both.
  std::pair<std::string, bool> found{"", false};
  req.Header.VisitAllCookie([&](std::string_view k, std::string_view v) {
    if (!found.second && k == key) found = {std::string(v), true};
  });
  if (!found.second && !defaults.empty()) found.first = defaults[0];
  return found;
}

std::pair<std::string, bool> header(Request& req, const Params*, std::string_view key,
                                    std::span<const std::string> defaults) {
  // The request model gives an empty view for an absent header.
  std::string_view v = req.Header.Peek(key);
  // A header sent with an empty value cannot be told from an absent one here, so it is reported as
  // not found.
  if (!v.empty()) return {std::string(v), true};
  return {defaults.empty() ? "" : defaults[0], false};
}

std::pair<std::string, bool> rawBody(Request& req, const Params*, std::string_view,
                                     std::span<const std::string>) {
  // The key and the defaults play no part for the whole body. A length of zero or less counts as
  // no body, so the caller moves on to its next rule.
  if (!hasRawBody(req)) return {"", false};
  return {std::string(req.Body()), true};
}

std::vector<std::string> pathSlice(Request& req, const Params* params, std::string_view key,
                                   std::span<const std::string> defaults) {
  auto [v, ok] = path(req, params, key, defaults);
  // The text decides, not the flag: a present but empty parameter gives an empty list, and a
  // default gives a list of one.
  if (v.empty()) return {};
  return {v};
}

std::vector<std::string> postFormSlice(Request& req, const Params*, std::string_view key,
                                       std::span<const std::string> defaults) {
  std::vector<std::string> out = argsValues(*req.PostArgs(), key);
  if (out.empty()) {
    // Multipart values are taken only when the urlencoded body has none, and empty ones are kept.
    // Unlike postForm, this does not go on to the query string.
    if (const auto* values = multipartValues(req, key)) out = *values;
  }
  return orDefaults(std::move(out), defaults);
}

std::vector<std::string> querySlice(Request& req, const Params*, std::string_view key,
                                    std::span<const std::string> defaults) {
  return orDefaults(argsValues(req.URI()->QueryArgs(), key), defaults);
}

std::vector<std::string> cookieSlice(Request& req, const Params*, std::string_view key,
                                     std::span<const std::string> defaults) {
  std::vector<std::string> out;
  req.Header.VisitAllCookie([&](std::string_view k, std::string_view v) {
    if (k == key) out.emplace_back(v);
  });
  return orDefaults(std::move(out), defaults);
}

std::vector<std::string> headerSlice(Request& req, const Params*, std::string_view key,
                                     std::span<const std::string> defaults) {
  std::vector<std::string> out;
  req.Header.VisitAll([&](std::string_view k, std::string_view v) {
    if (k == key) out.emplace_back(v);
  });
  return orDefaults(std::move(out), defaults);
}

std::vector<std::string> rawBodySlice(Request& req, const Params*, std::string_view,
                                      std::span<const std::string>) {
  if (!hasRawBody(req)) return {};
  // The whole body is one text, not split in any way; the sequence decoder decides whether it
  // becomes bytes or elements.
  return {std::string(req.Body())};
}

// Has to run before the rules are moved into a decoder, since decoders skip a rule whose reader is
// null. Keys are compared exactly.
void attachReaders(std::vector<TagInfo>& rules) {
  for (TagInfo& r : rules) {
    if (r.Key == "path") {
      r.Getter = path, r.SliceGetter = pathSlice;
    } else if (r.Key == "form") {
      r.Getter = postForm, r.SliceGetter = postFormSlice;
    } else if (r.Key == "query") {
      r.Getter = query, r.SliceGetter = querySlice;
    } else if (r.Key == "cookie") {
      r.Getter = cookie, r.SliceGetter = cookieSlice;
    } else if (r.Key == "header") {
      r.Getter = header, r.SliceGetter = headerSlice;
    } else if (r.Key == "raw_body") {
      r.Getter = rawBody, r.SliceGetter = rawBodySlice;
    } else {
      r.Getter = nullptr, r.SliceGetter = nullptr;
    }
  }
}

}  // namespace tamber::pkg::app::server::binding::internal::decoder
