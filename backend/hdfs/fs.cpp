#include "backend/hdfs/fs.h"

#include <cstdlib>

#include "backend/hdfs/entry.h"
#include "backend/vfs/errors.h"
#include "backend/vfs/key_check.h"
#include "common/helpers.h"
#include "common/reader/limited_read_closer.h"
#include "config/config.h"
#include "lib/base/time.h"
#include "lib/base/fmt.h"
#include "lib/base/path.h"
#include "lib/base/strconv.h"
#include "lib/base/strings.h"
#include "lib/base/url.h"
#include "lib/sys/hdfs/errors.h"
#include "lib/sys/hdfs/hadoop_conf.h"
#include "lib/sys/hdfs/name_order.h"
#include "lib/sys/krb5/krb5.h"

namespace backend::hdfs {

using kov_corelib::retrier::Fail;
using kov_corelib::retrier::Retry;

namespace {

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

bool isPermission(const base::Error& err) { return base::Is(err, sys::hdfs::ErrPermission); }

base::Result<vfs::FsReaderPtr> build(sys::hdfs::ClientOptions options, const std::string& root) {
  auto client = sys::hdfs::Client::New(std::move(options));
  if (!client.ok()) return client.err();
  return vfs::FsReaderPtr(std::make_shared<Fs>(std::make_shared<hdfsClientWrapper>(*client), NormalizeRoot(root)));
}

// Steps 1 to 4 of the Hadoop configuration: the options derived from the configuration
// directory, or the given ones when none is found.
sys::hdfs::ClientOptions withHadoopConf(sys::hdfs::ClientOptions options) {
  std::string dir;
  if (auto conf = config::GetConfig()) dir = trimmed(conf->Task.HadoopConfDir);
  if (dir.empty()) {
    dir = env("HADOOP_CONF_DIR");
    if (dir.empty() && !env("HADOOP_HOME").empty()) dir = env("HADOOP_HOME") + "/conf";
  }
  if (dir.empty()) return options;
  auto loaded = sys::hdfs::HadoopConf::Load(dir);
  if (!loaded.ok() || loaded->Empty()) return options;
  sys::hdfs::ClientOptions derived = loaded->Options();
  derived.Timeout = options.Timeout;
  // The given address stays, unless it is the logical name of an HA nameservice of the
  // configuration (no host of that name can be dialled) or empty.
  std::vector<std::string> given;
  for (const std::string& a : options.Addresses) {
    if (a.empty() || a == ":8020") continue;
    const std::string host = a.substr(0, a.rfind(':'));
    std::vector<std::string> ha = loaded->HaNamenodes(host);
    const std::vector<std::string> add = ha.empty() ? std::vector<std::string>{a} : ha;
    given.insert(given.end(), add.begin(), add.end());
  }
  if (!given.empty()) derived.Addresses = given;
  return derived;
}

}  // namespace

std::string NormalizeRoot(std::string root) {
  if (root.empty()) return "/";
  if (root[0] != '/') root = "/" + root;
  if (root.size() > 1) {
    size_t end = root.find_last_not_of('/');
    root = end == std::string::npos ? "/" : root.substr(0, end + 1);
  }
  return root;
}

std::string ResolveUser(const std::string& user) {
  if (!user.empty()) return user;
  if (std::string u = env("HADOOP_USER_NAME"); !u.empty()) return u;
  if (std::string u = env("USER"); !u.empty()) return u;
  return "root";
}

std::string NamenodeAddress(const std::string& host) {
  return host.find(':') == std::string::npos ? host + ":8020" : host;
}

bool IsNotFoundError(const base::Error& err) {
  if (!err) return false;
  if (base::Is(err, sys::hdfs::ErrNotExist)) return true;
  std::string text = base::ToLower(err.Message());
  return text.find("no such file or directory") != std::string::npos ||
         text.find("file does not exist") != std::string::npos;
}

base::Result<vfs::FsReaderPtr> NewFs(const std::string& address, const std::string& user, const std::string& root) {
  sys::hdfs::ClientOptions o;
  o.Addresses = {address};
  o.User = ResolveUser(user);
  return build(std::move(o), root);
}

base::Result<vfs::FsReaderPtr> NewFsFromURL(const std::string& fsURL, const std::string& user) {
  auto u = base::ParseURL(fsURL);
  if (!u.ok()) return u.err();
  sys::hdfs::ClientOptions o;
  o.Addresses = {NamenodeAddress(u->Host)};
  o.User = ResolveUser(user);
  return build(std::move(o), u->Path.empty() ? "/" : u->Path);
}

base::Result<vfs::FsReaderPtr> NewFsFromConfig(const open_api::HdfsConfig& cfg) {
  auto u = base::ParseURL(cfg.NameNodeURI);
  if (!u.ok()) return u.err();
  return NewFsWithConfig(NamenodeAddress(u->Host), cfg);
}

namespace {

// The Kerberos steps of a task: the krb5 configuration, the keytab, the user principal, the login,
// then the NameNode's service principal (checked only after a successful login).
base::Error withKerberos(const open_api::KerberosConfig* kc, sys::hdfs::ClientOptions* o) {
  if (kc == nullptr) return base::New("kerberos enabled, but KerberosConfig is nil");
  std::string configFile = kc->ConfigFile ? *kc->ConfigFile : "";
  if (configFile.empty()) configFile = sys::krb5::kDefaultConfigFile;
  auto config = sys::krb5::Config::Load(configFile);
  if (!config.ok()) return config.err();
  auto keytab = sys::krb5::Keytab::Load(kc->KeytabFile);
  if (!keytab.ok()) return keytab.err();

  const std::string principal = trimmed(kc->UserPrincipal);
  std::string user = principal, realm;
  if (size_t at = principal.rfind('@'); at != std::string::npos) {
    user = trimmed(principal.substr(0, at));
    realm = trimmed(principal.substr(at + 1));
  }
  if (realm.empty()) realm = trimmed((*config)->DefaultRealm());
  if (user.empty() || realm.empty()) {
    return base::New("kerberos enabled, but invalid UserPrincipal=" + base::Quote(principal) +
                     " (need user@REALM or default_realm in krb5.conf)");
  }
  auto client = sys::krb5::Client::WithKeytab(user, realm, *keytab, *config);
  if (!client.ok()) return client.err();
  if (base::Error err = (*client)->Login()) return err;
  o->Kerberos = *client;
  // With a Kerberos client the HDFS client acts as the user of the credentials.
  o->User.clear();

  const std::string spn = kc->ServicePrincipal ? trimmed(*kc->ServicePrincipal) : "";
  if (spn.empty()) {
    return base::New("kerberos enabled, but kerberos namenode SPN (KerberosConfig.ServicePrincipal) is not provided");
  }
  std::string service = spn;
  if (size_t at = spn.rfind('@'); at != std::string::npos) service = trimmed(spn.substr(0, at));
  if (service.empty()) {
    return base::New("kerberos enabled, but invalid KerberosConfig.ServicePrincipal=" + base::Quote(spn));
  }
  o->KerberosServicePrincipleName = service;
  return nullptr;
}

}  // namespace

base::Result<vfs::FsReaderPtr> NewFsWithConfig(const std::string& address, const open_api::HdfsConfig& cfg) {
  sys::hdfs::ClientOptions o;
  o.Addresses = {address};
  o = withHadoopConf(std::move(o));
  const std::string& auth = common_types::String(cfg.AuthType);
  if (auth == "Simple") {
    o.Kerberos = nullptr;
    o.KerberosServicePrincipleName.clear();
    if (cfg.User) o.User = *cfg.User;
    o.User = ResolveUser(o.User);
  } else if (auth == "None") {
    o.Kerberos = nullptr;
    o.KerberosServicePrincipleName.clear();
    o.User = ResolveUser(o.User);
  } else if (auth == "Kerberos") {
    if (base::Error err = withKerberos(cfg.KerberosConfig.get(), &o)) return err;
  }
  return build(std::move(o), cfg.BasePath);
}

// ---- Fs ----

Fs::Fs(std::shared_ptr<HdfsClient> client, std::string root) : client(std::move(client)), root(std::move(root)) {}

// The full path of a key: the root itself for the empty key, else the key joined to the root
// and cleaned. A key that leads out of the root is refused.
base::Result<std::string> Fs::pathOf(const std::string& key) const {
  if (base::Error err = vfs::CheckKeyText(key)) return vfs::NewWrapError(err, Fail);
  if (key.empty()) return root;
  std::string full = base::path::Clean(root + "/" + key);
  if (root != "/" && full != root && full.compare(0, root.size() + 1, root + "/") != 0) {
    return vfs::NewWrapError(base::New(base::Sprintf("key %q leaves the root %q", key, root)), Fail);
  }
  return full;
}

void Fs::record(vfs::OperationType op, base::Duration elapsed, const base::Error& err) const {
  if (!monitor) return;
  vfs::IOSample s;
  s.Op = op;
  s.Bytes = 0;
  s.Elapsed = elapsed;
  s.Err = err;
  monitor->Record(s, base::Now());
}

base::Result<vfs::ListResult> Fs::List(const base::Context& ctx, const std::string& dir, const std::string& marker,
                                       const vfs::ListOption*) {
  auto full = pathOf(dir);
  if (!full.ok()) return full.err();
  auto infos = client->ReadDir(ctx, *full);
  vfs::ListResult page;
  if (!infos.ok()) {
    const base::Error& err = infos.err();
    if (isPermission(err) || IsNotFoundError(err)) {
      page.ObjectInfo.push_back(NewErrorEntry(dir, false, err));
      return page;
    }
    return err;
  }
  const std::string prefix = dir.empty() ? "" : common::WrapDir(dir);
  // Every name after the marker in the NameNode's order is taken, whether or not the marker is
  // still a name of the directory (a resumed listing whose marker was deleted since goes on
  // after it). A directory's marker ("sub/") is compared as its name; the keys of a directory
  // share its prefix, so comparing keys compares names.
  const std::string last = common::UnWrapDir(marker);
  for (const FileInfo& info : *infos) {
    std::string key = prefix + info.Name;
    if (!marker.empty() && !sys::hdfs::NameBefore(last, key)) continue;
    page.ObjectInfo.push_back(NewEntry(key, info));
  }
  return page;
}

base::Result<vfs::ObjectInfoPtr> Fs::Stat(const base::Context& ctx, const std::string& path) {
  auto full = pathOf(path);
  if (!full.ok()) return full.err();
  const base::MonoTime start = base::MonoNow();
  auto info = client->Stat(ctx, *full);
  record(vfs::OpStat, base::MonoSince(start), info.ok() ? base::Error() : info.err());
  if (info.ok()) return vfs::ObjectInfoPtr(NewEntry(path, *info));
  const base::Error& err = info.err();
  if (IsNotFoundError(err)) return vfs::NewWrapError(vfs::ErrorNotFound, Fail);
  // The NameNode's own answer about the path stands; a standby answer or a lost connection
  // (a failover that outlasted the client's wait) may go better on the next attempt.
  const bool answered = base::As<sys::hdfs::RemoteError>(err) != nullptr && !base::Is(err, sys::hdfs::ErrStandby);
  if (dynamic_cast<const sys::hdfs::PathError*>(err.get()) != nullptr && answered) {
    return vfs::NewWrapError(err, Fail);
  }
  return vfs::NewWrapError(err, Retry);
}

base::Result<vfs::ObjectInfoPtr> Fs::Lstat(const base::Context& ctx, const std::string& path) {
  return Stat(ctx, path);
}

base::Result<vfs::OpenResult> Fs::Open(const base::Context& ctx, const std::string& path, const vfs::OpenOption* option) {
  auto full = pathOf(path);
  if (!full.ok()) return full.err();
  const base::MonoTime start = base::MonoNow();
  auto opened = client->Open(ctx, *full);
  record(vfs::OpRead, base::MonoSince(start), opened.ok() ? base::Error() : opened.err());
  if (!opened.ok()) {
    if (IsNotFoundError(opened.err())) return vfs::NewWrapError(vfs::ErrorNotFound, Fail);
    return opened.err();
  }
  std::unique_ptr<ReadSeekCloser> f = std::move(*opened);
  if (option != nullptr && option->Offset) {
    auto pos = f->Seek(*option->Offset, base::SeekStart);
    if (!pos.ok()) {
      f->Close();
      return pos.err();
    }
  }
  if (option != nullptr && option->Etag) {
    const std::string current = GenerateETag(f->Stat());
    if (current != *option->Etag) {
      f->Close();
      return base::New(base::Sprintf("precondition failed: ETag mismatch (expected %s, got %s)", *option->Etag, current));
    }
  }
  vfs::OpenResult res;
  if (option != nullptr && option->Length) {
    res.Body = common::reader::NewLimitedReadCloser(std::move(f), *option->Length);
  } else {
    res.Body = std::move(f);
  }
  return res;
}

}  // namespace backend::hdfs
