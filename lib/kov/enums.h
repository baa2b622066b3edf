// The text enumerations of the kov client: each value travels as its text in a header or a JSON
// body. Plain constants, usable from any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kov {

using ACLType = std::string;
using StorageClassType = std::string;
using GranteeType = std::string;
using CannedType = std::string;
using AzRedundancyType = std::string;
using MetadataDirectiveType = std::string;
using PermissionType = std::string;
using TaggingDirectiveType = std::string;
using HttpMethodType = std::string;

inline constexpr std::array<std::string_view, 9> kACLTypes = {
    "private",           "public-read",       "public-read-write",
    "authenticated-read", "bucket-owner-read", "bucket-owner-full-control",
    "log-delivery-write", "default",           "bucket-owner-entrusted"};
inline constexpr std::array<std::string_view, 7> kStorageClassTypes = {
    "STANDARD", "IA", "ARCHIVE_FR", "INTELLIGENT_TIERING", "COLD_ARCHIVE", "ARCHIVE",
    "DEEP_COLD_ARCHIVE"};
inline constexpr std::array<std::string_view, 2> kGranteeTypes = {"Group", "CanonicalUser"};
inline constexpr std::array<std::string_view, 2> kCannedTypes = {"AllUsers", "AuthenticatedUsers"};
inline constexpr std::array<std::string_view, 2> kAzRedundancyTypes = {"single-az", "multi-az"};
inline constexpr std::array<std::string_view, 2> kMetadataDirectiveTypes = {"COPY", "REPLACE"};
inline constexpr std::array<std::string_view, 5> kPermissionTypes = {
    "READ", "WRITE", "READ_ACP", "WRITE_ACP", "FULL_CONTROL"};
inline constexpr std::array<std::string_view, 2> kSSECAlgorithms = {"AES256", "kms"};

}  // namespace kov
