// Text decoders for scalar kinds and the value helpers of the field decoders: converting one
// request text to a value of any element type, rewriting default texts, building pointer chains
// and reaching the record that holds a nested field. Stateless; safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/tamber/pkg/app/server/binding/internal/decoder/decoder.h"

namespace tamber::pkg::app::server::binding::internal::decoder {

// Parses a text and stores it into the value of type t at field.
class TextDecoder {
 public:
  virtual ~TextDecoder() = default;
  virtual base::Error UnmarshalString(std::string_view s, const rtype::Type* t, void* field,
                                      bool looseZeroMode) const = 0;
};

// The decoder for the kind of t, or "unsupported type %s".
base::Result<std::shared_ptr<const TextDecoder>> SelectTextDecoder(const rtype::Type* t);

// A fresh value of type elem made from text: a registered function, JSON for records and maps,
// an empty value for sequences, a text decoder otherwise.
base::Result<rtype::Any> stringToValue(const rtype::Type* elem, std::string_view text, Request& req,
                                       const Params* params, const DecodeConfig& config);

// For array, map, slice and record kinds, single quotes stand for JSON's double quotes.
std::string toDefaultValue(const rtype::Type* t, std::string_view defaultValue);

// Follows pointers until the type is not one.
const rtype::Type* getElemType(const rtype::Type* t);
// The number of pointer levels of t.
int pointerDepth(const rtype::Type* t);
// Whether every pointer level of t can allocate its target.
bool canAllocate(const rtype::Type* t);

// Follows every pointer level of the value of type *t at p; a null level receives a complete
// chain of fresh pointers first. *t becomes the type without pointers; returns its address.
void* derefAlloc(const rtype::Type** t, void* p);

// Stores into dst (of type dstType: zero or more pointer levels over value's type) a chain of
// fresh pointers ending in a copy of value.
void ReferenceValue(const rtype::Type* dstType, void* dst, const rtype::Any& value);

// The record that holds the field at parentIndex below root (of type rootType), creating the
// null record pointers on the way; *holder receives its type.
void* GetFieldValue(const rtype::Type* rootType, void* root, const std::vector<int>& parentIndex,
                    const rtype::Type** holder);

// A request text as it appears in an error: quoted and cut to a few hundred bytes.
std::string quoteText(std::string_view s);

}  // namespace tamber::pkg::app::server::binding::internal::decoder
