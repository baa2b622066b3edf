// A bucket's replication rules (put, get with progress, delete) and its inventory configurations
// (put, get and delete one by id, list a page). Nothing inside them is checked; the store judges
// them. Calls may run at once on one client.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/bucket_basic.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using StorageClassInheritDirectiveType = std::string;
using InventoryIncludedObjType = std::string;
using InventoryFormatType = std::string;
using InventoryFrequencyType = std::string;

// ---- Replication ----

struct Destination {
  std::string Bucket;
  std::string Location;
  StorageClassType StorageClass;
  StorageClassInheritDirectiveType StorageClassInheritDirective;
};
struct ReplicationRule {
  std::string ID;
  StatusType Status;
  std::vector<std::string> PrefixSet;
  kov::Destination Destination;
  StatusType HistoricalObjectReplication;
};
struct Progress {
  double HistoricalObject = 0;
  std::string NewObject;
};
struct ReplicationRuleWithProgress {
  kov::ReplicationRule ReplicationRule;  // its keys stand at the rule's own level
  std::optional<kov::Progress> Progress;
};
struct PutBucketReplicationInput {
  std::string Bucket;
  std::string Role;
  std::optional<std::vector<ReplicationRule>> Rules;  // null when absent
  kov::GenericInput GenericInput;
};
struct PutBucketReplicationOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketReplicationInput {
  std::string Bucket;
  std::string RuleID;  // "rule-id" when set
  kov::GenericInput GenericInput;
};
void KovParams(ParamWalker& w, const GetBucketReplicationInput& in);
struct GetBucketReplicationOutput {
  kov::RequestInfo RequestInfo;
  std::string Role;
  std::vector<ReplicationRuleWithProgress> Rules;
};
struct DeleteBucketReplicationInput {
  std::string Bucket;
  kov::GenericInput GenericInput;
};
struct DeleteBucketReplicationOutput {
  kov::RequestInfo RequestInfo;
};

// ---- Inventory ----

struct InventoryFilter {
  std::string Prefix;
};
struct KOVBucketDestination {
  InventoryFormatType Format;
  std::string AccountID;
  std::string Role;
  std::string Bucket;
  std::string Prefix;
};
struct InventoryDestination {
  std::optional<kov::KOVBucketDestination> KOVBucketDestination;
};
struct InventorySchedule {
  InventoryFrequencyType Frequency;
};
struct InventoryOptionalFields {
  std::vector<std::string> Field;
};
struct BucketInventoryConfiguration {
  std::string ID;  // "Id"
  bool IsEnabled = false;
  std::optional<InventoryFilter> Filter;
  std::optional<InventoryDestination> Destination;
  std::optional<InventorySchedule> Schedule;
  InventoryIncludedObjType IncludedObjectVersions;
  std::optional<InventoryOptionalFields> OptionalFields;
  bool IsUnCompressed = false;
};
// The members from ID to IsUnCompressed are the body (written as a BucketInventoryConfiguration);
// ID is also the query's "id".
struct PutBucketInventoryInput {
  std::string Bucket;
  std::string ID;
  bool IsEnabled = false;
  std::optional<InventoryFilter> Filter;
  std::optional<InventoryDestination> Destination;
  std::optional<InventorySchedule> Schedule;
  InventoryIncludedObjType IncludedObjectVersions;
  std::optional<InventoryOptionalFields> OptionalFields;
  bool IsUnCompressed = false;
  kov::GenericInput GenericInput;
};
struct PutBucketInventoryOutput {
  kov::RequestInfo RequestInfo;
};
struct GetBucketInventoryInput {
  std::string Bucket;
  std::string ID;
  kov::GenericInput GenericInput;
};
struct GetBucketInventoryOutput {
  kov::RequestInfo RequestInfo;
  kov::BucketInventoryConfiguration BucketInventoryConfiguration;  // the document's top level
};
struct DeleteBucketInventoryInput {
  std::string Bucket;
  std::string ID;
  kov::GenericInput GenericInput;
};
struct DeleteBucketInventoryOutput {
  kov::RequestInfo RequestInfo;
};
struct ListBucketInventoryInput {
  std::string Bucket;
  std::string ContinuationToken;
  kov::GenericInput GenericInput;
};
struct ListBucketInventoryOutput {
  kov::RequestInfo RequestInfo;
  std::vector<BucketInventoryConfiguration> Configurations;  // "InventoryConfigurations"
  bool IsTruncated = false;
  std::string NextContinuationToken;
};

// "?replication": put 200 ({"Role","Rules"}), get 200 (with "progress" and "rule-id" when set),
// delete 204.
base::Result<PutBucketReplicationOutput> PutBucketReplication(
    const ClientV2& c, const base::Context& ctx, const PutBucketReplicationInput* input);
base::Result<GetBucketReplicationOutput> GetBucketReplication(
    const ClientV2& c, const base::Context& ctx, const GetBucketReplicationInput* input);
base::Result<DeleteBucketReplicationOutput> DeleteBucketReplication(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketReplicationInput* input);

// "?inventory" with "id" (sent also when empty): put 200, get 200, delete 204; the list sends
// "continuation-token" (also when empty) and returns one page.
base::Result<PutBucketInventoryOutput> PutBucketInventory(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const PutBucketInventoryInput* input);
base::Result<GetBucketInventoryOutput> GetBucketInventory(const ClientV2& c,
                                                          const base::Context& ctx,
                                                          const GetBucketInventoryInput* input);
base::Result<DeleteBucketInventoryOutput> DeleteBucketInventory(
    const ClientV2& c, const base::Context& ctx, const DeleteBucketInventoryInput* input);
base::Result<ListBucketInventoryOutput> ListBucketInventory(const ClientV2& c,
                                                            const base::Context& ctx,
                                                            const ListBucketInventoryInput* input);

}  // namespace kov
