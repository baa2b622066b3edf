/*
 * Keeps packs, key-list files and filter objects as objects in one bucket. SavePack and LoadPack
 * build a pack's name from prefix, type, level and order through genFileName, so a change there
 * moves both sides together. Each request works on a copy of client and configuration taken by
 * getClient and holds no lock while it runs, so an UpdateConfig meanwhile does not disturb it.
 * Bodies are read through getBody, and listings go through listAll, which pages until the store
 * reports the end.
 */
#include "migrator/pack/kov_pack_store.h"

#include <algorithm>
#include <mutex>

#include "config/config.h"
#include "lib/base/fmt.h"
#include "lib/base/io.h"
#include "lib/base/strconv.h"
#include "lib/base/url_escape.h"
#include "lib/brisa/brisa.h"
#include "lib/kov/list.h"
#include "lib/kov/object.h"
#include "lib/kov/list_progress.h"
#include "lib/kov/sign.h"
#include "lib/kov/transport.h"
#include "lib/trace/log/logger.h"
#include "migrator/pack/repeated_keys.h"
#include "migrator/pack/stored_pack.h"

namespace migrator::pack {
namespace {

// A body's stated length is reserved up to this bound; longer bodies grow as they are read.
constexpr int64_t kBodyReserveLimit = 64 << 20;
// base::ReadAllTo wants room left once the body is in, to see its end without growing.
constexpr size_t kBodyReserveSlack = 512;

}  // namespace

// Nothing is put between prefix and type, so the prefix must bring its own slash: "task/7/",
// "file" and 2 give "task/7/file/2", while "pre-" gives "pre-file/2".
std::string genLevelPrefix(const std::string& prefix, const std::string& packType, int64_t level) {
  return base::Sprintf("%s%s/%d", prefix, packType, level);
}

std::string genFileName(const std::string& prefix, const std::string& packType, int64_t level,
                        int64_t order) {
  return base::Sprintf("%s/%d", genLevelPrefix(prefix, packType, level), order);
}

// A name without a slash is parsed whole. A last part that is not a number does not fail but
// yields -1, which ListDirPack sorts ahead of the orders from 0 up.
int64_t getLastNum(const std::string& name) {
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(name)
                                                      : std::string_view(name).substr(slash + 1);
  auto n = base::ParseInt(last, 10, 64);
  return n.ok() ? *n : -1;
}

base::Result<int64_t> GetLevelOrderFromName(const std::string& name) {
  // Non-digits at the end are skipped first. In "abc12def" end stops at 5 and begin at 3, so "12"
  // is parsed. A sign is not part of the run, and a run too long for 64 bits comes back as the
  // parser's error.
  size_t end = name.size();
  while (end > 0 && !(name[end - 1] >= '0' && name[end - 1] <= '9')) --end;
  if (end == 0) return base::New("no numbers found in filename");
  size_t begin = end;
  while (begin > 0 && name[begin - 1] >= '0' && name[begin - 1] <= '9') --begin;
  return base::ParseInt(std::string_view(name).substr(begin, end - begin), 10, 64);
}

base::Result<std::shared_ptr<kov::ClientV2>> newKovClient(const manage_api::PackStorageConfig& config) {
  // Without a credential the three stay empty and the client is still built from them.
  std::string ak, sk, token;
  if (config.Credential) {
    ak = config.Credential->Ak;
    sk = config.Credential->Sk;
    token = config.Credential->Token;
  }
  auto creds = kov::NewStaticCredentials(ak, sk);
  creds->WithSecurityToken(token);

  kov::TransportConfig transport = kov::DefaultTransportConfig();
  std::string endpoint = config.Endpoint;
  if (auto conf = config::GetConfig()) {
    // One setting bounds reads and writes alike, in seconds. Zero means not configured and leaves
    // the transport's default in place; the dial timeout follows the same rule.
    if (conf->Task.PackStoreSocketTimeout != 0) {
      transport.ReadTimeout = conf->Task.PackStoreSocketTimeout * base::Second;
      transport.WriteTimeout = conf->Task.PackStoreSocketTimeout * base::Second;
    }
    if (conf->Task.PackStoreDialTimeout != 0) {
      transport.DialTimeout = conf->Task.PackStoreDialTimeout * base::Second;
    }
    // The inner endpoint wins over the one in the pack-storage configuration; region and keys
    // still come from the latter.
    if (!conf->Task.InnerBucketEndpoint.empty()) endpoint = conf->Task.InnerBucketEndpoint;
  }
  return kov::NewClientV2(endpoint, {kov::WithRegion(config.Region), kov::WithCredentials(creds),
                                     kov::WithTransportConfig(&transport),
                                     kov::WithHighLatencyLogThreshold(0)});
}

KovPackStore::KovPackStore(base::Context ctx, std::shared_ptr<kov::ClientV2> client,
                           std::shared_ptr<const manage_api::PackStorageConfig> config)
    : ctx_(std::move(ctx)), Client(std::move(client)), config_(std::move(config)) {}

// Copies both pointers under one shared lock, so a caller gets a client and a configuration that
// belong together. The copies keep the pair alive for the caller even after UpdateConfig has
// replaced it.
KovPackStore::current KovPackStore::getClient() const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  return {Client, config_};
}

std::shared_ptr<const manage_api::PackStorageConfig> KovPackStore::Config() const {
  return getClient().config;
}

// New keys or a new token are what makes an update count. When all three parts equal those in
// force the whole configuration is dropped, a changed bucket or prefix included. No configuration,
// no credential or an incomplete one also changes nothing, and these cases return success.
base::Error KovPackStore::UpdateConfig(std::shared_ptr<const manage_api::PackStorageConfig> config) {
  if (!config || !config->Credential) return {};
  const manage_api::Credential& cred = *config->Credential;
  if (cred.Ak.empty() || cred.Sk.empty() || cred.Token.empty()) {
    // Names the Ak alone; Sk and Token stay out of the log.
    trace::log::Warnf("pack storage credential is invalid, ak: %s", cred.Ak);
    return {};
  }
  std::unique_lock<std::shared_mutex> lk(mu_);
  if (config_ && config_->Credential && config_->Credential->Ak == cred.Ak &&
      config_->Credential->Sk == cred.Sk && config_->Credential->Token == cred.Token) {
    return {};
  }
  // Built under the exclusive lock, so getClient waits meanwhile. Both members are assigned after
  // the client exists: a failure leaves the old pair in force, and no request sees new keys with
  // an old bucket.
  auto client = newKovClient(*config);
  if (!client.ok()) return client.err();
  Client = *client;
  config_ = std::move(config);
  return {};
}

// The name takes the level from the pack but the order from packOrder, not from pack.Order. An
// empty pack counts as saved without a request, so no object exists for it to be loaded later.
base::Error KovPackStore::SavePack(const PackModel& pack, int64_t packOrder, const std::string& packType,
                                   bool isFailed) {
  if (pack.ObjsList.empty()) return {};
  auto body = MarshalStoredPack(pack);
  if (!body.ok()) return body.err();

  current cur = getClient();
  // The reference points into cur.config, which cur keeps alive to the end of the call.
  const std::string& prefix = isFailed ? cur.config->PrefixFailed : cur.config->Prefix;
  std::string name = genFileName(prefix, packType, pack.Level, packOrder);
  base::StringReader content(*body);
  kov::PutObjectBasicInput basic;
  basic.Bucket = cur.config->Bucket;
  basic.Key = name;
  basic.ContentLength = static_cast<int64_t>(body->size());
  basic.Meta = {{"Total-Count", base::Sprintf("%d", pack.ObjsCount)},
                {"Total-Bytes", base::Sprintf("%d", pack.ObjsSize)}};
  auto out = kov::PutObjectV2(*cur.client, ctx_, kov::PutObjectV2Input{basic, &content, {}});
  if (!out.ok()) {
    trace::log::Errorf("save pack to kov fail, key: %s, err:%s", name, out.err().Message());
    return out.err();
  }
  trace::log::Infof("save pack to kov success, key: %s", name);
  return {};
}

// An empty range reads the whole object; otherwise range is the value of an HTTP Range header.
base::Result<std::string> KovPackStore::getBody(const std::string& name, const std::string& range) {
  current cur = getClient();
  kov::GetObjectV2Input in;
  in.Bucket = cur.config->Bucket;
  in.Key = name;
  in.Range = range;
  auto out = kov::GetObjectV2(*cur.client, ctx_, in);
  if (!out.ok()) return out.err();
  // Room for the whole body and the read that sees its end, so that it is read into one
  // buffer instead of one that doubles past it (a stated length is trusted up to a bound).
  std::string data;
  const int64_t length = out->Basic.ObjectMetaV2.ContentLength;
  // A stated length of 100 reserves 612 bytes; one above 64 MiB reserves 64 MiB and 512 bytes, and
  // the string grows from there. The test for a positive length also keeps a negative one from
  // turning into a huge size_t.
  if (length > 0) data.reserve(static_cast<size_t>(std::min(length, kBodyReserveLimit)) + kBodyReserveSlack);
  base::Error readErr = base::ReadAllTo(*out->Content, &data);
  // The body is closed even when reading failed; the read error, being the earlier one, is
  // returned first.
  base::Error closeErr = out->Content->Close();
  if (readErr) return readErr;
  if (closeErr) return closeErr;
  return data;
}

base::Result<std::shared_ptr<PackModel>> KovPackStore::LoadPackByName(const std::string& name) {
  auto body = getBody(name, "");
  if (!body.ok()) return body.err();
  auto pack = std::make_shared<PackModel>();
  if (base::Error err = brisa::Unmarshal(*body, pack.get())) return err;
  // Undoes the escaping of the stored form in place, "a%2Fb" becoming "a/b". One key that cannot
  // be unescaped fails the whole load, so a caller never receives a pack with some keys still
  // escaped.
  for (ObjectEntry& e : pack->ObjsList) {
    auto key = base::PathUnescape(e.Key);
    if (!key.ok()) {
      trace::log::Errorf("key unescape fail, key: %s, err: %s", e.Key, key.err().Message());
      return key.err();
    }
    e.Key = std::move(*key);
  }
  return pack;
}

// Looks under Prefix alone. A pack saved as failed lies under PrefixFailed and has to be loaded by
// its full name.
base::Result<std::shared_ptr<PackModel>> KovPackStore::LoadPack(int64_t level, int64_t order,
                                                                const std::string& packType) {
  return LoadPackByName(genFileName(getClient().config->Prefix, packType, level, order));
}

base::Result<std::vector<std::string>> KovPackStore::listAll(const std::string& prefix) {
  // One copy serves all pages, so a continuation token goes back to the bucket and client it came
  // from even if UpdateConfig runs in the middle of the listing.
  current cur = getClient();
  std::vector<std::string> keys;
  std::string token;
  // Each key is listed once where the store names it again (a page answered again, its last
  // key again at the next page's start), in the store's order, whatever it is; a store that
  // pages in a circle or only hands on pages without a new key ends the listing with an error
  // instead of keeping it going for ever (the listing rule of every paged loop).
  kov::ListProgress progress(kov::MarkerKind::Token, token);
  for (;;) {
    kov::ListObjectsType2Input in;
    in.Bucket = cur.config->Bucket;
    in.Prefix = prefix;
    in.MaxKeys = kListPageKeys;
    in.ContinuationToken = token;
    in.ListOnlyOnce = true;
    auto out = kov::ListObjectsType2(*cur.client, ctx_, in);
    if (!out.ok()) return out.err();
    progress.SetTruncated(out->IsTruncated);
    // Reads the keys of the page, so it has to run before the loop below moves them out.
    if (base::Error err = progress.KeepFresh(
            &out->Contents, [](const kov::ListedObjectV2& o) -> const std::string& { return o.Key; })) {
      return err;
    }
    for (auto& obj : out->Contents) keys.push_back(std::move(obj.Key));
    auto fault = progress.EndPage(out->IsTruncated, out->NextContinuationToken);
    if (!fault.ok()) return fault.err();
    // A fault discards the keys gathered so far: the caller gets an error with their number, not a
    // partial list that looks complete.
    if (*fault != kov::PageFault::None) {
      return base::New(base::Sprintf("list pack store %q: the store answered %s (%d keys listed)",
                                     prefix, kov::PageFaultText(*fault), keys.size()));
    }
    if (!out->IsTruncated) {
      // The rule keeps the keys of the page before only; the whole list is here anyway, so a
      // key named again later (a folder pack whose directories would be listed twice) is
      // dropped from it too.
      if (const size_t again = DropRepeatedNames(&keys); again > 0) {
        trace::log::Warnf("list pack store %q: the store named %d keys again pages later, each listed once",
                          prefix, again);
      }
      return keys;
    }
    token = out->NextContinuationToken;
  }
}

// The closing slash keeps levels apart: "folder/1/" does not match "folder/10/1", which "folder/1"
// would.
base::Result<std::vector<std::string>> KovPackStore::ListDirPack(int64_t level) {
  auto keys = listAll(genLevelPrefix(getClient().config->Prefix, PackTypeFolder, level) + "/");
  if (!keys.ok()) return keys.err();
  std::vector<std::string> names = std::move(*keys);
  // The store lists by bytes, which puts "10" before "2"; comparing the numbers restores the pack
  // order. Names with equal numbers, such as several at -1, keep the store's order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return getLastNum(a) < getLastNum(b);
  });
  return names;
}

base::Result<int64_t> KovPackStore::GetLevelOrderFromName(const std::string& name) {
  // The full qualification is needed: the bare name would find this member first and call it again
  // without end.
  return ::migrator::pack::GetLevelOrderFromName(name);
}

base::Result<std::vector<std::string>> KovPackStore::ListPrepareFile(const std::string& prefix) {
  return listAll(prefix);
}

base::Result<std::string> KovPackStore::LoadFileByName(const std::string& name) {
  return getBody(name, "");
}

base::Result<std::string> KovPackStore::ReadPrepareFile(const std::string& name, int64_t offset,
                                                        int64_t length) {
  // Both ends of the range are inclusive, hence the -1: offset 10 and length 10 give
  // "bytes=10-19". The length must be at least 1, or the end would lie before the start.
  return getBody(name, base::Sprintf("bytes=%d-%d", offset, offset + length - 1));
}

// Asks for the object's headers only; the size is the stated content length, and a missing object
// is an error.
base::Result<StatFileResult> KovPackStore::StatFile(const std::string& name) {
  current cur = getClient();
  kov::HeadObjectV2Input in;
  in.Bucket = cur.config->Bucket;
  in.Key = name;
  auto out = kov::HeadObjectV2(*cur.client, ctx_, in);
  if (!out.ok()) return out.err();
  return StatFileResult{out->ObjectMetaV2.ContentLength};
}

base::Error KovPackStore::SavePrepareFolderObject(int64_t order, const std::string& body) {
  current cur = getClient();
  // Without a filter prefix the object would land at the top of the bucket, where no filter
  // finds it again: refuse to write it.
  if (!cur.config->PrefixFilter || cur.config->PrefixFilter->empty()) {
    trace::log::Errorf("kov pack store prefix filter is nil");
    return base::New("kov pack store prefix filter is nil");
  }
  // The prefix "P/" and order 3 give "P/-1/3". Unlike SavePack, an empty body is written too.
  std::string name = base::Sprintf("%s-1/%d", *cur.config->PrefixFilter, order);
  base::StringReader content(body);
  kov::PutObjectBasicInput basic;
  basic.Bucket = cur.config->Bucket;
  basic.Key = name;
  basic.ContentLength = static_cast<int64_t>(body.size());
  auto out = kov::PutObjectV2(*cur.client, ctx_, kov::PutObjectV2Input{basic, &content, {}});
  if (!out.ok()) {
    trace::log::Errorf("save filter object to kov fail, key: %s, err:%s", name, out.err().Message());
    return out.err();
  }
  return {};
}

base::Result<std::shared_ptr<KovPackStore>> NewKovPackStore(
    base::Context ctx, std::shared_ptr<const manage_api::PackStorageConfig> config) {
  // Has to come before newKovClient, which takes a reference to the configuration.
  if (!config) return base::New("pack storage config is nil");
  auto client = newKovClient(*config);
  if (!client.ok()) return client.err();
  return std::make_shared<KovPackStore>(std::move(ctx), *client, std::move(config));
}

base::Result<std::shared_ptr<KovPackStore>> NewPrepareClient(base::Context ctx, const std::string& endpoint,
                                                             const std::string& region,
                                                             const open_api::BucketKeys& keys,
                                                             std::optional<std::string> prefixFilter) {
  // Does not go through newKovClient, so neither the pack-store timeouts nor the inner endpoint
  // apply here, and the keys carry no token.
  auto client = kov::NewClientV2(endpoint, {kov::WithRegion(region),
                                            kov::WithCredentials(kov::NewStaticCredentials(keys.Ak, keys.Sk)),
                                            kov::WithHighLatencyLogThreshold(0)});
  if (!client.ok()) return client.err();
  // Only the bucket and the filter prefix are filled in. Prefix and Credential keep their
  // defaults, so files here are addressed by full name.
  auto config = std::make_shared<manage_api::PackStorageConfig>();
  config->Bucket = keys.Bucket;
  config->PrefixFilter = std::move(prefixFilter);
  return std::make_shared<KovPackStore>(std::move(ctx), *client, std::move(config));
}

}  // namespace migrator::pack
