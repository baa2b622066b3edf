// The request decoders of the binder: for one record type and one source filter, the ordered
// list of field decoders that fill the record from a request, and the function that runs them.
// Built decoders are immutable and may run on any number of request handlers at once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/rtype/any.h"
#include "lib/rtype/type.h"
#include "lib/tamber/pkg/protocol/request.h"
#include "lib/tamber/pkg/route/param/param.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

using Request = protocol::Request;
using Params = route::param::Params;

// A registered decoder for a whole field type: (request, route parameters, text) -> value of
// that type, or nil to leave the field alone.
using CustomizeDecodeFunc =
    std::function<base::Result<rtype::Any>(Request& req, const Params* params, std::string_view text)>;
using TypeUnmarshalFuncMap = std::map<const rtype::Type*, CustomizeDecodeFunc>;

// Binding settings of one decoder build; shared read-only by every decoder built from it.
struct DecodeConfig {
  bool LooseZeroMode = false;
  bool DisableDefaultTag = false;
  bool DisableStructFieldResolve = false;
  bool EnableDecoderUseNumber = false;
  bool EnableDecoderDisallowUnknownFields = false;
  std::string ValidateTag = "vd";
  // Shared with the binder's configuration, not copied.
  std::shared_ptr<TypeUnmarshalFuncMap> TypeUnmarshalFuncs;
};

// Readers of one source (see getter.h).
using getter = std::pair<std::string, bool> (*)(Request& req, const Params* params, std::string_view key,
                                                std::span<const std::string> defaults);
using sliceGetter = std::vector<std::string> (*)(Request& req, const Params* params, std::string_view key,
                                                 std::span<const std::string> defaults);

// One source rule of one field.
struct TagInfo {
  std::string Key;
  std::string Value;
  std::string JSONName;
  std::vector<std::string> Options;
  bool Required = false;
  bool Skip = false;
  std::string Default;
  getter Getter = nullptr;
  sliceGetter SliceGetter = nullptr;
};

// Runs the field decoders over the root record (the record itself, of the record type).
using Decoder = std::function<base::Error(Request& req, const Params* params, void* root)>;

struct ReqDecoder {
  Decoder decoder;
  bool needValidate = false;
};

// The decoder for records of type rtElem (rt's element: the binder passes the type that its
// target points to), honouring every tag when byTag is empty or only byTag otherwise. Fails with
// "unsupported \"*T\" type binding" when rtElem is not a record.
base::Result<ReqDecoder> GetReqDecoder(const rtype::Type* rtElem, std::string_view byTag,
                                       std::shared_ptr<const DecodeConfig> config);

}  // namespace tamber::pkg::app::server::binding::internal::decoder
