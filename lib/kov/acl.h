// The access control list of one object (or one version): PutObjectACL replaces it from the
// canned and grant headers and/or a JSON body of owner and grants, GetObjectACL reads the JSON
// form. No state of their own; calls may run at once on one client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_handle.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"
#include "lib/kov/enums.h"
#include "lib/kov/list.h"

namespace kov {

struct GranteeV2 {
  std::string ID;
  std::string DisplayName;
  GranteeType Type;
  CannedType Canned;
};

struct GrantV2 {
  kov::GranteeV2 GranteeV2;  // JSON "Grantee"
  PermissionType Permission;
};

struct PutObjectACLInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
  kov::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const PutObjectACLInput& in);

struct PutObjectAclOutput {
  kov::RequestInfo RequestInfo;
};
struct PutObjectACLOutput {
  kov::PutObjectAclOutput PutObjectAclOutput;
};

struct GetObjectACLInput {
  std::string Bucket;
  std::string Key;
  std::string VersionID;
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const GetObjectACLInput& in);

struct GetObjectACLOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  kov::Owner Owner;
  std::vector<GrantV2> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
};

// PUT "?acl" on the object, 200 expected. Only the key is checked (not the bucket). A body is
// sent only with grants or IsDefault; its grants are checked first.
base::Result<PutObjectACLOutput> PutObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const PutObjectACLInput& input);
// GET "?acl" on the object, 200 expected; VersionID comes from the response header only.
base::Result<GetObjectACLOutput> GetObjectACL(const ClientV2& c, const base::Context& ctx,
                                              const GetObjectACLInput& input);

// The older records and forms on a bucket handle.
struct ObjectAclGrant {
  ACLType ACL;
  std::string GrantFullControl;
  std::string GrantRead;
  std::string GrantReadAcp;
  std::string GrantWrite;
  std::string GrantWriteAcp;
};
struct Grantee {
  std::string ID;
  std::string DisplayName;
  std::string Type;
  std::string URI;  // JSON "Canned"
};
struct Grant {
  kov::Grantee Grantee;
  PermissionType Permission;
};
struct ObjectAclRules {
  kov::Owner Owner;
  std::vector<Grant> Grants;
  bool IsDefault = false;
  bool BucketOwnerEntrusted = false;
};
struct PutObjectAclInput {
  std::string Key;
  std::string VersionID;  // sent also when empty
  std::optional<ObjectAclGrant> AclGrant;
  std::optional<ObjectAclRules> AclRules;
};
struct GetObjectAclOutput {
  kov::RequestInfo RequestInfo;
  std::string VersionID;
  kov::Owner Owner;
  std::vector<Grant> Grants;
  bool BucketOwnerEntrusted = false;
  bool IsDefault = false;
};

// PUT "?acl&versionId=" with the grant headers and/or the rules as the body (grants unchecked).
base::Result<PutObjectAclOutput> PutObjectAcl(const Bucket& b, const base::Context& ctx,
                                              const PutObjectAclInput& input,
                                              const std::vector<Option>& options = {});
base::Result<GetObjectAclOutput> GetObjectAcl(const Bucket& b, const base::Context& ctx,
                                              const std::string& objectKey,
                                              const std::vector<Option>& options = {});

// The body of the older put: {"Owner":{...},"Grants":[...],"IsDefault":true,
// "BucketOwnerEntrusted":true} (the flags in that order, each left out when false).
nlohmann::ordered_json objectAclRulesJson(const ObjectAclRules& rules);

// {"Owner":{...},"Grants":[...]}: Owner always (possibly {}), Grants when there are any, empty
// members left out.
nlohmann::ordered_json ownerAndGrantsJson(const Owner& owner, const std::vector<GrantV2>& grants);
// The document's "Owner" (null or absent leaves out alone, another kind fails the decode).
void readAclOwner(const nlohmann::json& o, Owner* out);
// The document's "Grants" (left alone when absent or null).
void readGrants(const nlohmann::json& o, std::vector<GrantV2>* out);

// The body of PutObjectACL: {"Owner":{...},"Grants":[...],"BucketOwnerEntrusted":true,
// "IsDefault":true} with empty members and false flags left out (Owner always written).
nlohmann::ordered_json accessControlListJson(const Owner& owner,
                                             const std::vector<GrantV2>& grants,
                                             bool bucketOwnerEntrusted, bool isDefault);

}  // namespace kov
