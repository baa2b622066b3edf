// Four small bucket settings, each with a put, a read and a delete: the default server-side
// encryption, the custom domains, the rename switch and the real-time access-log delivery.
// Nothing inside them is checked; the store judges them. Calls may run at once on one client.
#pragma once

#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using CertStatusType = std::string;

// ---- Encryption (BucketEncryptionRule and ApplyServerSideEncryptionByDefault: bucket_basic.h) --

struct GetBucketEncryptionInput {
  std::string Bucket;
  // The type is written kov::GenericInput because the member has the same name. Declaring it
  // unqualified would change what the name means inside the struct, which compilers such as GCC
  // reject. The same holds for the RequestInfo members.
  kov::GenericInput GenericInput;
};
struct PutBucketEncryptionInput {
  // Names the bucket for the put. Filling only the nested GetBucketEncryptionInput.Bucket leaves
  // this one empty.
  std::string Bucket;
  // An empty KMSMasterKeyID is left out of the body: SSEAlgorithm "AES256" alone gives
  // {"Rule":{"ApplyServerSideEncryptionByDefault":{"SSEAlgorithm":"AES256"}}}.
  BucketEncryptionRule Rule;
  // Only its GenericInput is used; its Bucket is never read.
  kov::GetBucketEncryptionInput GetBucketEncryptionInput;
};
struct PutBucketEncryptionOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketEncryptionOutput {
  kov::RequestInfo RequestInfo;
  BucketEncryptionRule Rule;
};
struct DeleteBucketEncryptionInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketEncryptionOutput {
  kov::RequestInfo RequestInfo;
};

// ---- Custom domains ----

struct CustomDomainRule {
  // A put writes all six keys of the rule, so a field left at its default reaches the store as ""
  // or false and not as a missing key. A caller who wants to keep a value must therefore fill it
  // in again.
  std::string CertID;  // "CertId"
  CertStatusType CertStatus;
  std::string Domain;
  bool Forbidden = false;
  std::string ForbiddenReason;
  std::string Cname;
};
struct PutBucketCustomDomainInput {
  std::string Bucket;
  // One rule per put, wrapped in the singular key "CustomDomainRule"; the listing returns a vector
  // under the plural key.
  CustomDomainRule Rule;
  kov::GenericInput GenericInput;
};
struct PutBucketCustomDomainOutput {
  kov::RequestInfo RequestInfo;
};
struct ListBucketCustomDomainInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct ListBucketCustomDomainOutput {
  kov::RequestInfo RequestInfo;
  std::vector<CustomDomainRule> Rules;  // "CustomDomainRules"
};
struct DeleteBucketCustomDomainInput {
  std::string Bucket;
  std::string Domain;  // the value of the query key "customdomain"
  kov::GenericInput GenericInput;
};
struct DeleteBucketCustomDomainOutput {
  kov::RequestInfo RequestInfo;
};

// ---- Rename switch ----

struct PutBucketRenameInput {
  std::string Bucket;
  // There is no "unset" state: an input left at its defaults sends {"RenameEnable":false}, which
  // asks for the switch to be off and does not leave it as it was.
  bool RenameEnable = false;
  kov::GenericInput GenericInput;
};
struct PutBucketRenameOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketRenameInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketRenameOutput {
  kov::RequestInfo RequestInfo;
  // A reply without the key, such as {}, still counts as success and leaves false here, so a
  // caller cannot tell a missing setting from one that is switched off.
  bool RenameEnable = false;
};
struct DeleteBucketRenameInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketRenameOutput {
  kov::RequestInfo RequestInfo;
};

// ---- Real-time log ----

struct AccessLogConfiguration {
  // Written even when false, and both ids below are written even when empty, so the put body has
  // the same keys whatever the caller filled in.
  bool UseServiceTopic = false;
  // The project comes before the topic, and callers brace-initialise by position, as in {true,
  // "p1", "t1"}. Both are strings, so swapping the two members would still compile and would
  // silently exchange the ids.
  std::string LumoProjectID;
  std::string LumoTopicID;
};
struct RealTimeLogConfiguration {
  std::string Role;
  // The member name differs from its JSON key, so code that reads a reply goes through
  // Configuration twice: out.Configuration.Configuration.LumoTopicID.
  AccessLogConfiguration Configuration;  // "AccessLogConfiguration"
};
struct PutBucketRealTimeLogInput {
  std::string Bucket;
  // Goes out wrapped in the key "RealTimeLogConfiguration", not as the bare document.
  RealTimeLogConfiguration Configuration;
  kov::GenericInput GenericInput;
};
struct PutBucketRealTimeLogOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketRealTimeLogInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct GetBucketRealTimeLogOutput {
  kov::RequestInfo RequestInfo;
  RealTimeLogConfiguration Configuration;  // "RealTimeLogConfiguration"
};
struct DeleteBucketRealTimeLogInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketRealTimeLogOutput {
  kov::RequestInfo RequestInfo;
};

// "?encryption": put 200 ({"Rule":{"ApplyServerSideEncryptionByDefault":{...}}}), get 200,
// delete 204.
base::Result<PutBucketEncryptionOutput> PutBucketEncryption(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const PutBucketEncryptionInput* input);
base::Result<GetBucketEncryptionOutput> GetBucketEncryption(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const GetBucketEncryptionInput* input);
base::Result<DeleteBucketEncryptionOutput> DeleteBucketEncryption(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketEncryptionInput* input);

// "?customdomain": put 200 ({"CustomDomainRule":{...}}), list 200, delete 200 with the domain as
// the key's value.
base::Result<PutBucketCustomDomainOutput> PutBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const PutBucketCustomDomainInput* input);
base::Result<ListBucketCustomDomainOutput> ListBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const ListBucketCustomDomainInput* input);
// Any code that shares the delete path must keep the expected status per call: a 204, which is
// success for the other three deletes here, comes back from this one as an error with status 204.
base::Result<DeleteBucketCustomDomainOutput> DeleteBucketCustomDomain(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketCustomDomainInput* input);

// "?rename": put 200 ({"RenameEnable":false} too), get 200, delete 204.
base::Result<PutBucketRenameOutput> PutBucketRename(const ClientV2& c, const base::Context& ctx,
                                                    const PutBucketRenameInput* input);
base::Result<GetBucketRenameOutput> GetBucketRename(const ClientV2& c, const base::Context& ctx,
                                                    const GetBucketRenameInput* input);
base::Result<DeleteBucketRenameOutput> DeleteBucketRename(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const DeleteBucketRenameInput* input);

// "?realtimeLog": put 200 ({"RealTimeLogConfiguration":{...}}), get 200, delete 204.
base::Result<PutBucketRealTimeLogOutput> PutBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const PutBucketRealTimeLogInput* input);
base::Result<GetBucketRealTimeLogOutput> GetBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const GetBucketRealTimeLogInput* input);
base::Result<DeleteBucketRealTimeLogOutput> DeleteBucketRealTimeLog(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketRealTimeLogInput* input);

}  // namespace kov
