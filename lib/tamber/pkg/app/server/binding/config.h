// The binding settings: BindConfig for the default binder (switches, per-type decoders, the
// validator) and the switch of the framework's JSON decoding function. Configurations carry no
// lock: set them up before the engine serves requests.
#pragma once

#include <memory>

#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"
#include "lib/tamber/pkg/app/server/binding/validator.h"
#include "lib/tamber/pkg/common/json/json.h"

namespace tamber::pkg::app::server::binding {

using CustomizeDecodeFunc = internal::decoder::CustomizeDecodeFunc;

struct BindConfig {
  bool LooseZeroMode = false;
  bool DisableDefaultTag = false;
  bool DisableStructFieldResolve = false;
  bool EnableDecoderUseNumber = false;
  bool EnableDecoderDisallowUnknownFields = false;
  std::shared_ptr<internal::decoder::TypeUnmarshalFuncMap> TypeUnmarshalFuncs =
      std::make_shared<internal::decoder::TypeUnmarshalFuncMap>();
  std::shared_ptr<StructValidator> Validator;

  // Registers fn for fields of type t; basic and pointer types are refused.
  base::Error RegTypeUnmarshal(const rtype::Type* t, CustomizeDecodeFunc fn);
  // As RegTypeUnmarshal; a refusal is a programming error that stops the program.
  void MustRegTypeUnmarshal(const rtype::Type* t, CustomizeDecodeFunc fn);
  // Replace the process-wide JSON decoding function (whatever configuration they are called on).
  void UseThirdPartyJSONUnmarshaler(common::json::UnmarshalFunc fn);
  void UseStdJSONUnmarshaler();
  // Registers the built-in time decoder.
  void initTypeUnmarshal();
};

// Every switch off, an empty decoder map, the default validator.
std::shared_ptr<BindConfig> NewBindConfig();

// The built-in decoder of time fields: empty text is the zero time, else RFC 3339.
base::Result<rtype::Any> decodeTime(internal::decoder::Request& req, const internal::decoder::Params* params,
                                    std::string_view text);

}  // namespace tamber::pkg::app::server::binding
