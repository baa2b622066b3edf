// The field decoders: one per bound field, each filling that field of the root record from the
// request by its rules. Built once per record type and source filter, then shared read-only by
// every request handler; per-request state lives only in the Decode call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"
#include "lib/tamber/pkg/app/server/binding/internal/decoder/text_decoder.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

// What every field decoder knows about its field.
struct fieldInfo {
  const rtype::Type* rootType = nullptr;      // the record being bound
  int index = 0;                              // the field's index in its holding record
  std::vector<int> parentIndex;               // field indexes from the root to the holder
  std::string fieldName;                      // the declared name
  std::vector<TagInfo> tagInfos;              // the rules, readers attached
  const rtype::Type* fieldType = nullptr;     // the field's type, pointer levels stripped
  const rtype::Type* declaredType = nullptr;  // the field's type as declared
  std::shared_ptr<const DecodeConfig> config;

  // The field's address in root (holder pointers on the way are created).
  void* fieldAddr(void* root) const;
};

class fieldDecoder {
 public:
  virtual ~fieldDecoder() = default;
  virtual base::Error Decode(Request& req, const Params* params, void* root) const = 0;
};

using fieldDecoders = std::vector<std::unique_ptr<fieldDecoder>>;

// The result of scanning a field's rules for a single text.
struct scanResult {
  std::string text;
  bool exist = false;
  std::string defaultText;
  base::Error err;
};
// The source scan of the single-value decoders; baseJSONError picks the base decoder's text
// for a failed required json rule.
scanResult scanSources(const fieldInfo& fi, Request& req, const Params* params, bool baseJSONError);

// Whether a json rule's required option is satisfied by the request's JSON body.
bool checkRequireJSON(Request& req, const TagInfo& rule);
// Whether the JSON body has the rule's key.
bool keyExist(Request& req, const TagInfo& rule);

// The builders, one decoder each.
base::Result<fieldDecoders> getBaseTypeTextDecoder(fieldInfo fi);
fieldDecoders getCustomizedFieldDecoder(fieldInfo fi, CustomizeDecodeFunc fn);
fieldDecoders getMapTypeTextDecoder(fieldInfo fi);
fieldDecoders getStructTypeFieldDecoder(fieldInfo fi);
base::Result<fieldDecoders> getSliceFieldDecoder(fieldInfo fi);
fieldDecoders getMultipartFileDecoder(fieldInfo fi);

// The framework's file-header record of an uploaded part.
const rtype::Type* fileHeaderType();

}  // namespace tamber::pkg::app::server::binding::internal::decoder
