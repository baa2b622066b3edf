// The account-level control plane: the QoS policy (opaque text: put, get, delete) and the
// multi-region access points (create, get, delete, list a page). Requests go to the account id, a
// dot and the client's control endpoint, with "x-kov-account-id". Calls may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kov/builder.h"
#include "lib/kov/client.h"

namespace kov {

using MRAPStatusType = std::string;

struct PutQosPolicyInput {
  std::string AccountID;
  std::string Policy;  // the body, byte for byte
  kov::GenericInput GenericInput;
};
struct PutQosPolicyOutput {
  kov::RequestInfo RequestInfo;
};
struct GetQosPolicyInput {
  std::string AccountID;
  kov::GenericInput GenericInput;
};
struct GetQosPolicyOutput {
  kov::RequestInfo RequestInfo;
  std::string Policy;  // the whole body, untrimmed
};
struct DeleteQosPolicyInput {
  std::string AccountID;
  kov::GenericInput GenericInput;
};
struct DeleteQosPolicyOutput {
  kov::RequestInfo RequestInfo;
};

struct BucketAccount {
  std::string Bucket;
  std::string BucketAccountID;  // "BucketAccountId"
};
struct RegionBucket {
  kov::BucketAccount BucketAccount;  // its keys stand at the element's own level
  std::string Region;
};
struct MultiRegionAccessPoint {
  std::string Name;
  std::string Alias;
  MRAPStatusType Status;
  int64_t CreatedAt = 0;
  std::vector<RegionBucket> Regions;
};
struct CreateMultiRegionAccessPointInput {
  std::string AccountID;
  std::string Name;
  std::optional<std::vector<BucketAccount>> Regions;  // null when absent
};
struct CreateMultiRegionAccessPointOutput {
  kov::RequestInfo RequestInfo;
};
struct GetMultiRegionAccessPointInput {
  std::string AccountID;
  std::string Name;
};
struct GetMultiRegionAccessPointOutput {
  kov::RequestInfo RequestInfo;
  kov::MultiRegionAccessPoint MultiRegionAccessPoint;  // the document's top level
};
struct DeleteMultiRegionAccessPointInput {
  std::string AccountID;
  std::string Name;
};
struct DeleteMultiRegionAccessPointOutput {
  kov::RequestInfo RequestInfo;
};
struct ListMultiRegionAccessPointsInput {
  std::string AccountID;
  std::string NextToken;   // "nextToken" when set
  int64_t MaxResults = 0;  // "maxResults" when not 0
};
struct ListMultiRegionAccessPointsOutput {
  kov::RequestInfo RequestInfo;
  std::vector<MultiRegionAccessPoint> AccessPoints;
  std::string NextToken;
};

// "/qospolicy": put 204 (the text, no Content-MD5), get 200 (the body unchanged), delete 204.
base::Result<PutQosPolicyOutput> PutQosPolicy(const ClientV2& c, const base::Context& ctx,
                                              const PutQosPolicyInput* input);
base::Result<GetQosPolicyOutput> GetQosPolicy(const ClientV2& c, const base::Context& ctx,
                                              const GetQosPolicyInput* input);
base::Result<DeleteQosPolicyOutput> DeleteQosPolicy(const ClientV2& c, const base::Context& ctx,
                                                    const DeleteQosPolicyInput* input);

// "/mrap" with "name" (sent also when empty): create POST 200 ({"Name","Regions"}), get 200,
// delete 204; the list sends "nextToken" and "maxResults" when set and returns one page.
base::Result<CreateMultiRegionAccessPointOutput> CreateMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const CreateMultiRegionAccessPointInput* input);
base::Result<GetMultiRegionAccessPointOutput> GetMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const GetMultiRegionAccessPointInput* input);
base::Result<DeleteMultiRegionAccessPointOutput> DeleteMultiRegionAccessPoint(
    const ClientV2& c, const base::Context& ctx, const DeleteMultiRegionAccessPointInput* input);
base::Result<ListMultiRegionAccessPointsOutput> ListMultiRegionAccessPoints(
    const ClientV2& c, const base::Context& ctx, const ListMultiRegionAccessPointsInput* input);

}  // namespace kov
