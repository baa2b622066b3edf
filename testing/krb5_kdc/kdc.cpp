// The throw-away KDC of the tests.
#include "testing/krb5_kdc/kdc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "testing/free_port.h"

namespace testing_util {

namespace {

constexpr const char* kKrb5Kdc = "/usr/sbin/krb5kdc";
constexpr const char* kKdb5Util = "/usr/sbin/kdb5_util";
constexpr const char* kKadminLocal = "/usr/sbin/kadmin.local";

bool listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

// With both DNS lookups off, clients find the KDC only through the kdc line written here. A
// udp_preference_limit of 1 makes them try TCP first for practically every request, the transport
// that listening() probes.
bool WriteKrb5Conf(const std::string& path, const std::string& realm, int port) {
  std::string kdc = "127.0.0.1:" + std::to_string(port);
  return writeFile(path,
                   "[libdefaults]\n"
                   " default_realm = " +
                       realm +
                       "\n"
                       " dns_lookup_kdc = false\n"
                       " dns_lookup_realm = false\n"
                       " rdns = false\n"
                   " dns_canonicalize_hostname = false\n"
                       " udp_preference_limit = 1\n"
                       " ticket_lifetime = 1h\n"
                       "[realms]\n " +
                       realm + " = {\n  kdc = " + kdc + "\n }\n");
}

std::unique_ptr<Kdc> Kdc::Start(const std::string& realm, std::string* why) {
  std::unique_ptr<Kdc> k(new Kdc());
  char tmpl[] = "/tmp/zelm-kdc-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl must be a writable array and holds the real
  // directory name afterwards.
  if (mkdtemp(tmpl) == nullptr) {
    *why = "mkdtemp failed";
    return nullptr;
  }
  k->realm_ = realm;
  k->dir_ = tmpl;
  k->port_ = testing_util::FreePort();
  k->krb5Conf_ = k->dir_ + "/krb5.conf";
  k->kdcConf_ = k->dir_ + "/kdc.conf";
  std::string p = std::to_string(k->port_);
  bool written =
      WriteKrb5Conf(k->krb5Conf_, realm, k->port_) &&
      writeFile(k->kdcConf_,
                "[kdcdefaults]\n kdc_ports = " + p + "\n kdc_tcp_ports = " + p + "\n[realms]\n " +
                    realm + " = {\n  database_name = " + k->dir_ +
                    "/principal\n  key_stash_file = " + k->dir_ + "/stash\n  acl_file = " +
                    k->dir_ + "/kadm5.acl\n  kdc_ports = " + p + "\n  kdc_tcp_ports = " + p +
                    "\n  max_life = 1h\n }\n[logging]\n kdc = FILE:" + k->dir_ + "/kdc.log\n") &&
      writeFile(k->dir_ + "/kadm5.acl", "");
  // Shared exit for failures once the directory exists: drops the Peer before deleting the files
  // its process uses. The error_code overload keeps a failed removal from throwing. Taking reason
  // by value lets a caller pass *why itself.
  auto fail = [&](std::string reason) -> std::unique_ptr<Kdc> {
    *why = std::move(reason);
    k->kdc_.reset();
    std::error_code ec;
    std::filesystem::remove_all(k->dir_, ec);
    return nullptr;
  };
  if (!written) return fail("cannot write the KDC's files in " + k->dir_);
  std::string env = "KRB5_CONFIG=" + k->krb5Conf_ + " KRB5_KDC_PROFILE=" + k->kdcConf_ + " ";
  // The -P option supplies the master password without a prompt, and -s stashes the master key so
  // that krb5kdc can later open the database unattended.
  std::string create = env + kKdb5Util + " create -s -r " + realm + " -P zelm-master >" + k->dir_ +
                       "/kdb5_util.log 2>&1";
  if (std::system(create.c_str()) != 0) return fail("kdb5_util create failed");
  // The -n option keeps krb5kdc in the foreground, so the process the Peer started remains the KDC
  // instead of a parent that exits. env sets the two variables for that process alone.
  k->kdc_ = Peer::Start({"/usr/bin/env", "KRB5_CONFIG=" + k->krb5Conf_,
                         "KRB5_KDC_PROFILE=" + k->kdcConf_, kKrb5Kdc, "-n", "-r", realm},
                        false, why);
  if (k->kdc_ == nullptr) return fail(*why);
  // Sleeps at most 200 times 50 ms, about 10 seconds, and not at all if the port already answers.
  for (int i = 0; i < 200 && !listening(k->port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!listening(k->port_)) return fail("the KDC did not listen on port " + p);
  // Handed over only on success; until here, fail removes the directory.
  k->kdc_->set_cleanup_dir(k->dir_);
  return k;
}

Kdc::~Kdc() = default;

bool Kdc::Admin(const std::string& query) {
  // The variables prefix the command, so the test's own environment stays unchanged. Output is
  // appended, keeping that of earlier queries in kadmin.log.
  std::string cmd = "KRB5_CONFIG=" + krb5Conf_ + " KRB5_KDC_PROFILE=" + kdcConf_ + " " +
                    kKadminLocal + " -r " + realm_ + " -q '" + query + "' >>" + dir_ +
                    "/kadmin.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

bool Kdc::AddPrincipal(const std::string& name) {
  return Admin("addprinc -randkey " + name + "@" + realm_);
}

bool Kdc::ExportKeytab(const std::string& name, const std::string& keytabPath) {
  // Without -norandkey, ktadd would give the principal new keys on each export, and keytabs
  // written earlier would stop matching.
  return Admin("ktadd -norandkey -k " + keytabPath + " " + name + "@" + realm_);
}

bool Kdc::RandomizeKey(const std::string& name) {
  return Admin("cpw -randkey " + name + "@" + realm_);
}

bool Kdc::SetMaxLife(const std::string& name, const std::string& life) {
  // The double quotes keep a life such as "8 seconds" one argument for kadmin; they survive the
  // shell because Admin wraps the query in single quotes.
  return Admin("modprinc -maxlife \"" + life + "\" " + name + "@" + realm_);
}

}  // namespace testing_util
