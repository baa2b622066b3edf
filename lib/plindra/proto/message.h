// The common shape of the key-value store's message records: the byte type,
// the writer's result, the schema location a record reports, the interface the
// registry makes records through, and the required-field error. Thread-safe:
// nothing here holds state.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace plindra::proto {

using Bytes = std::vector<uint8_t>;

// A writer's result: the bytes written, or 0 and an error.
struct Count {
  int64_t n = 0;
  base::Error err;
};

// Where a message or enum stands in its schema file: the file's compressed
// descriptor and the index path (one number, or two for a nested message).
struct DescriptorRef {
  std::span<const uint8_t> compressed;
  std::vector<int> path;
};

// What every record offers to the registry and to generic callers.
class Message {
 public:
  Message() = default;
  Message(const Message&) = default;
  Message(Message&&) = default;
  Message& operator=(const Message&) = default;
  Message& operator=(Message&&) = default;
  virtual ~Message() = default;
  // Records compare by their members; the interface itself holds nothing.
  bool operator==(const Message&) const = default;
  virtual void Reset() = 0;
  // The record in the compact one-line text form.
  virtual std::string String() const = 0;
  virtual void ProtoMessage() const = 0;
  virtual base::Error XXX_Unmarshal(std::span<const uint8_t> b) = 0;
  // b followed by the record's wire form; on an error no bytes.
  virtual base::Result<Bytes> XXX_Marshal(Bytes b, bool deterministic) const = 0;
  virtual int64_t XXX_Size() const = 0;
  // Drops the unknown fields of the record and of every record nested in it.
  virtual void XXX_DiscardUnknown() = 0;
};

// The runtime's required-field error: "proto: required field not set",
// naming no field. Each call makes a new error of this kind.
class RequiredNotSetError final : public base::ErrorObject {
 public:
  std::string Message() const override { return "proto: required field not set"; }
};
base::Error NewRequiredNotSetError();
// Whether err is (or wraps) a required-field error.
bool IsRequiredNotSet(const base::Error& err);

// Parses a JSON string naming an enum value, or a JSON integer within the
// signed 32-bit range, into out (left unchanged on an error). enumName is the
// enum's short name for the error texts.
base::Error UnmarshalJSONEnum(const std::map<std::string, int32_t>& values,
                              std::span<const uint8_t> data, std::string_view enumName,
                              int32_t& out);

}  // namespace plindra::proto
