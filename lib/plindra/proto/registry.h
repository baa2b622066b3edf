// The protobuf registry of the key-value store's schema files: enums by full
// name with their tables, message types by full name (each checked against its
// file's descriptor through its index path), and files by path in a private
// descriptor pool. A name registered twice is reported on standard error and
// start-up goes on; an enum registered twice, a path that leads to another
// message, or a descriptor that does not inflate stops the process.
// Registration runs on the start-up thread; lookups may come from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "lib/plindra/proto/message.h"

namespace plindra::proto::registry {

using Factory = std::unique_ptr<Message> (*)();
using DescriptorFn = DescriptorRef (*)();

void RegisterEnum(std::string_view fullName, const std::map<int32_t, std::string>& names,
                  const std::map<std::string, int32_t>& values);
void RegisterType(std::string_view fullName, DescriptorFn descriptor, Factory make);
void RegisterFile(std::string_view path, std::span<const uint8_t> compressed);

// The name-to-number table registered under fullName, or null.
const std::map<std::string, int32_t>* EnumValueMap(std::string_view fullName);
// A new empty record of the type registered under fullName, or null.
std::unique_ptr<Message> NewMessage(std::string_view fullName);
// The index path the type registered under fullName reports, or empty.
std::vector<int> TypePath(std::string_view fullName);
// The registered file at path, or null.
const google::protobuf::FileDescriptor* FindFileByPath(std::string_view path);
size_t EnumCount();
// The message type names in registration order.
std::vector<std::string> TypeNames();

// What a conflicting registration does: "warn" (the default), "ignore", or
// "panic"; the environment variable PLINDRA_PROTO_REGISTRATION_CONFLICT,
// when set to one of these, takes precedence.
std::string ConflictPolicy();

// Inflates a gzip stream of at most maxOut bytes; false when it does not inflate.
bool Gunzip(std::span<const uint8_t> in, std::string& out, size_t maxOut = 1 << 20);

}  // namespace plindra::proto::registry
