// Pieces of the compact one-line text form of the key-value store's records:
// "name: value" pairs separated by spaces, nested records in braces, texts
// and bytes C-escaped in double quotes, unknown fields by number. Stateless.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "lib/plindra/proto/message.h"

namespace plindra::proto::text {

// The name of v in table, or its decimal text.
std::string EnumName(const std::map<int32_t, std::string>& table, int32_t v);

void Quoted(std::string& out, std::string_view name, std::string_view value);
void Quoted(std::string& out, std::string_view name, const Bytes& value);
void Named(std::string& out, std::string_view name, const std::map<int32_t, std::string>& table,
           int32_t v);
void Bool(std::string& out, std::string_view name, bool v);
void Signed(std::string& out, std::string_view name, int64_t v);
void Unsigned(std::string& out, std::string_view name, uint64_t v);
// The fields of an unknown-field byte run, as far as they parse.
void Unknown(std::string& out, const Bytes& unknown);

template <class M>
void Nested(std::string& out, std::string_view name, const M& m) {
  out.append(name);
  out.append(" { ");
  m.AppendText(out);
  out.append("} ");
}

}  // namespace plindra::proto::text
