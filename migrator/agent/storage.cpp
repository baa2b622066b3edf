// Source and target storage of a new engine, built from the task's addresses by protocol type.
// Local, HTTP and S3 readers are wrapped in the latency-measuring reader; kov clients and HDFS
// sources record their latencies themselves.
#include <optional>

#include "backend/hdfs/fs.h"
#include "backend/http/client.h"
#include "backend/kov/client.h"
#include "backend/local/fs.h"
#include "backend/metrics/fs_reader.h"
#include "backend/metrics/latency_stats.h"
#include "backend/s3/s3.h"
#include "backend/tessal_hdfs/tessal_hdfs.h"
#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/trace/log/logger.h"
#include "migrator/agent/agent.h"

namespace migrator::agent {

namespace log = trace::log;

namespace {

// The defaults also apply when no configuration is loaded.
struct listFlags {
  bool useListObjectsV1 = false;
  bool disableEncodingTypeUrl = false;
};

// Reads the configuration anew on each call, so a source or target built after a change gets the
// flags current at that moment.
listFlags currentListFlags() {
  auto conf = config::GetConfig();
  if (!conf) return {};
  return {conf->Task.UseListObjectsV1, conf->Task.DisableEncodingTypeUrl};
}

// An S3-compatible source: the kov reader when the vendor is the kov store itself, else the S3
// reader; directory-style lists with the delimiter "/".
base::Result<backend::vfs::FsReaderPtr> buildS3Source(const open_api::S3Config& s3, bool directory) {
  const listFlags flags = currentListFlags();
  // Stays unset for a plain S3 source, which is different from an empty delimiter.
  std::optional<std::string> delimiter;
  if (directory) delimiter = "/";
  // The match is exact and case-sensitive; any other vendor, an empty one included, takes the S3
  // reader below.
  if (s3.Vendor == "KOV") {
    backend::kov::Config kc;
    kc.Endpoint = s3.Endpoint;
    kc.Bucket = s3.Bucket;
    kc.Region = s3.Region;
    kc.AK = s3.Ak;
    kc.SK = s3.Sk;
    kc.Delimiter = delimiter;
    kc.UseListObjectsV1 = flags.useListObjectsV1;
    // The client is given its metrics here and is returned without the measuring wrapper, which
    // would count each operation a second time.
    kc.Metrics = &backend::metrics::KovSrcMetrics;
    auto c = backend::kov::NewClient(kc);
    if (!c.ok()) {
      log::Errorf("create kov client failed, err: %v", c.err());
      return c.err();
    }
    return backend::vfs::FsReaderPtr(*c);
  }
  backend::s3::AwsConfig aws;
  aws.AK = s3.Ak;
  aws.SK = s3.Sk;
  aws.Region = s3.Region;
  aws.Endpoint = s3.Endpoint;
  aws.UseListObjectsV1 = flags.useListObjectsV1;
  // Takes effect for directory sources only: with the setting on, "S3Directory" passes true and
  // "S3" still passes false.
  aws.DisableEncodingTypeUrl = directory && flags.disableEncodingTypeUrl;
  auto reader = backend::s3::NewS3(s3.Bucket, delimiter, aws);
  // NewS3 reports failure by a null reader, which has to become an error before the wrapper takes
  // it.
  if (!reader) return base::New("create s3 client failed, the s3 configuration could not be loaded");
  return backend::metrics::NewMetricsFsReader(reader, &backend::metrics::S3Metrics);
}

}  // namespace

// Checks run from the outside in: the address, its access config, then the section that belongs to
// the protocol type. Each is tested before it is dereferenced, so an incomplete task yields an
// error naming the missing part. Sections for other protocol types are ignored.
base::Result<backend::vfs::FsReaderPtr> Agent::buildSourceFs(const manage_api::TaskAddress* addr) {
  if (addr == nullptr) return base::New("input task address is nil");
  const auto& access = addr->AddressAccessConfig;
  if (!access) return base::New("source fs address access config is nil");
  const std::string& kind = addr->ProtocolType;
  if (kind == "LocalFS") {
    if (!access->LocalFs) return base::New("source address access LocalFs config is nil");
    return backend::metrics::NewMetricsFsReader(backend::local::NewFs(access->LocalFs->BasePath),
                                                &backend::metrics::LocalMetrics);
  }
  if (kind == "TessalHdfs") {
    if (!access->TessalHdfs) return base::New("source address access TessalHdfs config is nil");
    auto fs = backend::tessal_hdfs::NewHDFS(access->TessalHdfs->Cluster, access->TessalHdfs->BasePath);
    // A failure is only logged here; the same result, error included, goes back to the caller.
    if (!fs.ok()) log::Errorf("create tessal hdfs failed, err: %v", fs.err());
    return fs;
  }
  if (kind == "S3Directory") {
    if (!access->S3Directory) return base::New("source address access S3 directory config is nil");
    // The flag is what separates the two S3 kinds: true lists by directory with "/", false lists
    // without a delimiter.
    return buildS3Source(*access->S3Directory, true);
  }
  if (kind == "S3") {
    if (!access->S3) return base::New("source address access S3 config is nil");
    return buildS3Source(*access->S3, false);
  }
  if (kind == "Http") {
    // The section must be present, although the client is made without any value from it.
    if (!access->Http) return base::New("source address access Http config is nil");
    return backend::metrics::NewMetricsFsReader(backend::http::NewClient(), &backend::metrics::HttpMetrics);
  }
  if (kind == "Hdfs") {
    if (!access->Hdfs) return base::New("source address access Hdfs config is nil");
    auto fs = backend::hdfs::NewFsFromConfig(*access->Hdfs);
    if (!fs.ok()) log::Errorf("create hdfs fs failed, err: %v", fs.err());
    return fs;
  }
  // Reached when the type equals none of the names above, an empty string included.
  return base::New(base::Sprintf("source fs  support local fs and tessal hdfs, cur protocol type: %s", kind));
}

// Builds the writer side, for which "Kov" is the one accepted type. The type is tested before the
// access config, so an address of another type gets the unsupported-target error even when its
// config is missing too.
base::Result<backend::vfs::FsWriterPtr> Agent::buildTargetFs(const manage_api::TaskAddress* addr) {
  if (addr == nullptr) return base::New("input task address is nil");
  if (addr->ProtocolType != "Kov") return base::New("target fs only support kov");
  const auto& access = addr->AddressAccessConfig;
  if (!access) return base::New("target fs address access config is nil");
  if (!access->Kov) return base::New("target kov fs address access config is nil");
  backend::kov::Config kc;
  kc.Endpoint = kovEndpoint;  // the agent's, whatever the address names
  kc.Bucket = access->Kov->Bucket;
  kc.Region = access->Kov->Region;
  kc.AK = access->Kov->Ak;
  kc.SK = access->Kov->Sk;
  // Of the two list flags only this one is passed on, and no delimiter is set for a target.
  kc.UseListObjectsV1 = currentListFlags().useListObjectsV1;
  // Separate from the metrics of a kov source, so reads and writes of a kov-to-kov task are not
  // mixed.
  kc.Metrics = &backend::metrics::KovDstMetrics;
  auto c = backend::kov::NewClient(kc);
  // Not logged here, unlike a failed kov source; the caller receives the error.
  if (!c.ok()) return c.err();
  return backend::vfs::FsWriterPtr(*c);
}

}  // namespace migrator::agent
