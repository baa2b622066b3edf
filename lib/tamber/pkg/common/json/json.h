// The framework's JSON entry points: function values bound on first use to
// the brisa codec's standard configuration, replaceable (for instance by the
// request binder's configuration) before the server runs; reads afterwards
// are lock-free from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "lib/base/io.h"
#include "lib/base/result.h"
#include "lib/brisa/brisa.h"
#include "lib/rtype/type_of.h"

namespace tamber::pkg::common::json {

// Value of type t at value -> JSON text.
using MarshalFunc = std::function<base::Result<std::string>(const rtype::Type* t, const void* value)>;
// JSON text -> value of type t at target.
using UnmarshalFunc =
    std::function<base::Error(std::string_view data, const rtype::Type* t, void* target)>;
// Indented JSON text with the given prefix and indent.
using MarshalIndentFunc = std::function<base::Result<std::string>(
    const rtype::Type* t, const void* value, std::string_view prefix, std::string_view indent)>;
// A streaming decoder over the reader.
using NewDecoderFunc = std::function<std::unique_ptr<brisa::StreamDecoder>(base::Reader* r)>;
// A streaming encoder onto the writer.
using NewEncoderFunc = std::function<std::unique_ptr<brisa::StreamEncoder>(base::Writer* w)>;

struct EntryPoints {
  // The configuration the entry points were bound to.
  const brisa::API* json = nullptr;
  MarshalFunc Marshal;
  UnmarshalFunc Unmarshal;
  MarshalIndentFunc MarshalIndent;
  NewDecoderFunc NewDecoder;
  NewEncoderFunc NewEncoder;
};

// The process-wide entry points, bound to brisa::ConfigStd() on first use.
// Replace members only before the server starts.
EntryPoints& Entries();

template <class T>
base::Result<std::string> Marshal(const T& v) {
  return Entries().Marshal(rtype::TypeOf<T>(), &v);
}
template <class T>
base::Error Unmarshal(std::string_view data, T* target) {
  return Entries().Unmarshal(data, rtype::TypeOf<T>(), target);
}
template <class T>
base::Result<std::string> MarshalIndent(const T& v, std::string_view prefix,
                                        std::string_view indent) {
  return Entries().MarshalIndent(rtype::TypeOf<T>(), &v, prefix, indent);
}
inline std::unique_ptr<brisa::StreamDecoder> NewDecoder(base::Reader* r) {
  return Entries().NewDecoder(r);
}
inline std::unique_ptr<brisa::StreamEncoder> NewEncoder(base::Writer* w) {
  return Entries().NewEncoder(w);
}

}  // namespace tamber::pkg::common::json
