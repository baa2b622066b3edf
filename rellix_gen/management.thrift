// The management service's interface description: the records and enums that the agent and
// the service exchange. tools/gen_management_records.py turns it into rellix_gen/<package>/;
// testing/manage_peer/manage_peer.thrift is the same description for the Thrift peers.
//
// Each "namespace go" line starts the package that the declarations below it belong to.
// "// @names Record id:name ..." lines give field-name tables of service records that this
// system neither sends nor receives.

namespace go common_types

enum ProtocolType {
  S3 = 0, Http = 1, Nfs = 2, Kov = 3, DunFS = 4, Smb = 5, Hdfs = 6, Ftp = 7, LocalFS = 8,
  TessalHdfs = 9, S3Directory = 10
}
enum Vendor { OSS = 0, COS = 1, OBS = 2, KOV = 3, AWS = 4 }
enum OverwritePolicy { Force = 0, Never = 1, Mtime = 2 }
enum TaskStatus {
  Queueing = 0, Preparing = 1, Transferring = 2, Verifying = 3, Finished = 4, Stopping = 5,
  Stopped = 6, Failing = 7, Failed = 8
}
enum HDFSAuthType { None = 0, Simple = 1, Kerberos = 2 }
enum SymlinkPolicy { Skip = 0, Follow = 1 }
enum AddressType { Source = 0, Destination = 1 }
enum DeployArea { CloudUnderlay = 0, CloudOverlay = 1, Premises = 2 }
enum NetworkType { Public = 0, Vpc = 1, Inner = 2 }
enum DeployType { FullyManaged = 0, HalfManaged = 1 }
enum RunningMode { Pod = 0, Process = 1 }

namespace go metric

enum MetricKey {
  AgentCpuPercent = 1, AgentCpuCount = 2, AgentMemRss = 3, AgentNetIoRxBytes = 4,
  AgentNetIoTxBytes = 5, AgentFdUsedCount = 6, AgentFdLimitCount = 7,
  VelRunlets = 100, VelMemAllocBytes = 101, VelGcPauseNs = 102,
  AgentUptimeSeconds = 200, AgentHeartbeatRequestLatencyMs = 201,
  AgentPoolBufferActive = 300, AgentPoolBufferCap = 301, AgentConfigHttpMaxConns = 302,
  AgentConfigHttpMaxIdleConns = 303,
  AgentTaskCount = 400, AgentTaskActionCount = 401,
  TaskSuccessCount = 500, TaskFailureCount = 501, TaskQps = 502, TaskPoolWorkerActive = 503,
  TaskPoolWorkerCap = 504, TaskPoolResultActive = 505, TaskPoolResultCap = 506,
  TaskBytesSuccess = 507, TaskSkippedCount = 508, TaskLatencyAvg = 509,
  AgentKovLatencyConnectAvgMs = 600, AgentKovLatencyTtfbAvgMs = 601,
  AgentKovLatencyRequestAvgMs = 602, AgentKovLatencyStatAvgMs = 603,
  AgentKovLatencyListAvgMs = 604, AgentKovLatencyOpenAvgMs = 605,
  AgentS3LatencyConnectAvgMs = 610, AgentS3LatencyTtfbAvgMs = 611,
  AgentS3LatencyRequestAvgMs = 612, AgentS3LatencyStatAvgMs = 613,
  AgentS3LatencyListAvgMs = 614, AgentS3LatencyOpenAvgMs = 615,
  AgentHttpLatencyConnectAvgMs = 620, AgentHttpLatencyTtfbAvgMs = 621,
  AgentHttpLatencyRequestAvgMs = 622, AgentHttpLatencyStatAvgMs = 623,
  AgentHttpLatencyListAvgMs = 624, AgentHttpLatencyOpenAvgMs = 625,
  AgentLocalLatencyConnectAvgMs = 630, AgentLocalLatencyTtfbAvgMs = 631,
  AgentLocalLatencyRequestAvgMs = 632, AgentLocalLatencyStatAvgMs = 633,
  AgentLocalLatencyListAvgMs = 634, AgentLocalLatencyOpenAvgMs = 635
}
enum MetricTagKey { AgentId = 1, ActionType = 2, TaskId = 3, Version = 4, Arch = 5 }

namespace go open_api

struct AddressAccessConfig {
  1: optional S3Config S3
  2: optional HttpConfig Http
  3: optional NfsConfig Nfs
  4: optional KovConfig Kov
  5: optional LocalFsConfig LocalFs
  6: optional TessalHdfsConfig TessalHdfs
  7: optional S3Config S3Directory
  8: optional HdfsConfig Hdfs
}
struct S3Config {
  1: required string Ak
  2: required string Sk (secret)
  3: required string Region
  4: required string Endpoint
  5: required string Bucket
  6: required string Vendor
}
struct HttpConfig {
  1: required string Bucket
  2: required string Region
  3: optional string Endpoint
  4: required string Ak
  5: required string Sk (secret)
  6: required list<string> KeyList
}
struct NfsConfig {
  1: required string BasePath
}
struct KovConfig {
  1: required string Ak
  2: required string Sk (secret)
  3: required string Region
  4: required string Bucket
  5: required string Endpoint
}
struct LocalFsConfig {
  1: required string BasePath
}
struct TessalHdfsConfig {
  1: required string Cluster
  2: required string BasePath
}
struct HdfsConfig {
  1: required string BasePath
  2: required common_types.HDFSAuthType AuthType
  3: optional string User
  4: optional KerberosConfig KerberosConfig
  5: required string NameNodeURI
}
struct KerberosConfig {
  1: optional string ConfigFile
  2: required string KeytabFile
  3: required string UserPrincipal
  4: optional string ServicePrincipal
}
struct TaskConfig {
  1: optional i32 AllowFailed
  2: required bool SkipArchiveObject
  3: optional string StorageClassDirective
  4: optional i32 BigFileThreshold
  5: optional i32 BandwidthQuota
  6: optional i32 Concurrency
  7: required string OverwritePolicy
  8: optional ListConfig ListConfig
  9: optional string SymlinkPolicy
  10: optional string TargetPrefix
}
struct ListConfig {
  1: optional i32 ListMaxKeys
  2: optional string ListDelimiter
  3: optional list<string> ListIncludePrefixes
  4: optional list<string> ListExcludePrefixes
  5: optional string ListIncludeBeginTime
  6: optional string ListIncludeEndTime
  7: optional list<string> ListIncludeFilePatterns
  8: optional list<string> ListExcludeFilePatterns
  9: required bool GenerateReport
  10: optional list<string> ListIncludeFileKeys
  11: optional BucketKeys ListIncludeBucketKeys
  12: optional BucketKeys ListIncludeObjectBucketKeys
  13: optional BucketKeys ListIncludePrefixBucketKeys
}
struct BucketKeys {
  1: required string Bucket
  2: required string Ak
  3: required string Sk (secret)
  4: list<string> Keys
}

// @names IdReq 1:Id
// @names IdResp 1:Id 2:AccountId
// @names CreateAddressReq 1:AddressName 2:AddressType 3:ProtocolType 4:AddressAccessConfig
// @names ListAddressesResp 1:HasNext 2:TotalCount 3:ItemList
// @names CreateAgentGroupReq 1:AgentGroupName 2:DeployType 3:DeployArea 4:NetworkType 5:BandwidthQuota 6:QpsQuota
// @names GetAgentGroupReq 1:Id 2:FetchTaskCount
// @names GetAgentGroupStatusReq 1:Id
// @names GetAgentGroupStatusResp 1:Id 2:status
// @names ListAgentGroupsResp 1:HasNext 2:TotalCount 3:ItemList
// @names CreateAgentReq 1:Alias 2:RunningMode 3:AgentGroupId
// @names ListAgentsResp 1:HasNext 2:TotalCount 3:ItemList
// @names CreateTaskReq 1:TaskName 2:TaskType 3:SourceId 4:DestinationId 5:AgentGroupId 6:TaskConfig
// @names RetryFailedTaskReq 1:Id 2:TaskName
// @names GetTaskReq 1:Id 2:FetchAddressName 3:FetchAgentGroupName
// @names TaskContext 1:ErrorCode 2:ErrorMessage 3:IncTimes
// @names ListTasksResp 1:HasNext 2:TotalCount 3:ItemList
// @names UpdateTaskReq 1:Id 2:TaskStatus 3:AgentGroupId
// @names GetAgentStatusReq 1:AgentIds
// @names GetAgentStatusResp 1:AgentStatuses
// @names GetRealTimeStatisticsReq 1:Id 2:FetchTransferContext
// @names BatchGetPreSignedUrlsReq 1:FileNames
// @names BatchGetPreSignedUrlsResp 1:PreSignedUrls
// @names ListBucketsV2Req 1:AK 2:SK 3:Vendor
// @names BucketInfo 1:BucketName 2:Region 3:EndPoint
// @names ListBucketsV2Resp 1:BucketInfos
// @names BatchDeleteReq 1:Ids
// @names BatchDeleteResp 1:Ids 2:AccountId

namespace go manage_api

enum ActionType { List = 0, Transfer = 1, Prepare = 2 }
enum MetricType { Counter = 0, Timer = 1, Store = 2 }

struct Error {
  1: optional string ec
  2: optional string RequestId
  3: optional string Message
}
struct PingReq {
  1: required i64 AgentId
  2: required i64 AgentVersion
  3: required string LeaseId
  4: optional list<Metric> metrics
}
struct Metric {
  1: required metric.MetricKey key
  2: required MetricType type
  3: required string value
  4: optional list<MetricTag> tags
}
struct MetricTag {
  1: required metric.MetricTagKey key
  2: required string value
}
struct PingResp {
  1: required i64 CurrentAgentVersion
  2: required i64 PingIntervalS
  3: required i64 PingActiveRounds
} (constructor)
struct CheckoutTaskReq {
  1: required i64 AgentId
  2: required string LeaseId
  3: optional list<ExecutingStatus> ExecutingStatuses
  4: optional i64 ServerStartTime
}
struct ExecutingStatus {
  1: required i64 TaskId
  2: optional RealTimeBandwidth RealTimeBandwidth
  3: optional map<i64, map<i64, FilePack>> ExecutingFilePacks
  4: optional i64 RealTimeQps
}
struct RealTimeBandwidth {
  1: required i64 Timestamp
  2: required i64 Bandwidth
}
struct CheckoutTaskResp {
  1: required i64 CheckoutTaskIntervalS
  2: optional list<CheckoutTaskInfo> TaskInfos
  3: optional list<RunningConfig> RunningConfigs
  4: optional i64 ServerStartTime
}
struct CheckoutTaskInfo {
  1: required i64 TaskId
  2: optional open_api.TaskConfig TaskConfig
  3: optional string TaskStatus
  4: optional TaskAddress TaskSource
  5: optional TaskAddress TaskDestination
  6: optional bool NotExists
  7: optional bool NotAssigned
}
struct TaskAddress {
  1: required string ProtocolType
  2: required open_api.AddressAccessConfig AddressAccessConfig
}
struct RunningConfig {
  1: required i64 TaskId
  2: required i64 Concurrency
  3: required PackStorageConfig PackStorageConfig
  4: required i64 BandwidthQuota
  5: optional i64 QpsQuota
}
struct PackStorageConfig {
  1: required string Region
  2: required string Endpoint
  3: required string Bucket
  4: required string Prefix
  5: required Credential Credential
  6: required string PrefixFailed
  7: optional string PrefixFilter
  8: optional string PrefixPrepare
}
struct Credential {
  1: required string Ak
  2: required string Sk (secret)
  3: required string Token (secret)
}
struct CheckoutOperationReq {
  1: required i64 AgentId
  2: required string LeaseId
  3: optional list<ExecutingAction> ExecutingActions
  4: optional i64 ServerStartTime
}
struct ExecutingAction {
  1: required i64 TaskId
  2: required ActionType Action
  3: optional bool IsListFinished
  4: optional string StartAfter
  5: optional string Prefix
  6: optional HierarchyNumber PrefixOwnedBy
  7: optional map<i64, list<i64>> FinishedFolderPacks
  8: optional map<i64, map<i64, FilePack>> FinishedFilePacks
  9: optional bool IsFailed
  10: optional string ErrorMessage
  11: optional bool IsPrepareFinished
  12: optional PrepareCheckpoint PrepareCheckpoint
}
struct FilePack {
  1: optional i64 SucceedCount
  2: optional i64 SucceedBytes
  3: optional i64 FailedCount
  4: optional i64 FailedBytes
  5: optional i64 SkippedCount
  6: optional i64 SkippedBytes
  7: optional i64 NonexistentCount
  8: optional i64 NonexistentBytes
}
struct CheckoutOperationResp {
  1: optional list<AssignedAction> AssignedActions
}
struct AssignedAction {
  1: required i64 TaskId
  2: required ActionType Action
  3: optional bool NotAssigned
  4: optional map<i64, list<i64>> AssignedFilePacks
  5: optional string StartAfter
  6: optional string Prefix
  7: optional HierarchyNumber PrefixOwnedBy
  8: optional string Delimiter
  9: optional HierarchyNumber StartFilePack
  10: optional HierarchyNumber StartFolderPack
  11: optional PrepareCheckpoint PrepareCheckpoint
}
struct PrepareCheckpoint {
  1: required i64 KeysIndex
  2: required i64 KeyOffset
  3: required string StartAfter
  4: optional HierarchyNumber FolderPack
  5: optional HierarchyNumber FilePack
  6: optional map<i64, FilePack> PrepareFilePacks
}
struct HierarchyNumber {
  1: required i64 Hierarchy
  2: required i64 Number
}
