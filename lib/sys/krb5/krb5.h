// The Kerberos client layer over MIT krb5: a krb5 configuration loaded from a file, a keytab
// loaded (and checked) from a file, and a client that logs a user in with its keytab into a
// private in-memory credential cache. Config and Keytab are immutable once loaded and may be
// shared; a Client serialises its own calls (one krb5 context per client).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/result.h"

namespace sys::krb5 {

// The path read when a task names no krb5 configuration.
inline constexpr const char* kDefaultConfigFile = "/etc/krb5.conf";

// A krb5 configuration file, parsed once.
class Config {
 public:
  // Reads and parses the file; a missing, unreadable or malformed file is an error.
  static base::Result<std::shared_ptr<const Config>> Load(const std::string& path);

  const std::string& Path() const { return path_; }
  // The "default_realm" of [libdefaults], "" when the file sets none.
  const std::string& DefaultRealm() const { return defaultRealm_; }

 private:
  Config(std::string path, std::string defaultRealm)
      : path_(std::move(path)), defaultRealm_(std::move(defaultRealm)) {}
  std::string path_;
  std::string defaultRealm_;
};

// One key of a keytab.
struct KeytabEntry {
  std::string Principal;  // "user@REALM"
  unsigned Kvno = 0;
  int Enctype = 0;
};

// A keytab file whose entries were read when it was loaded.
class Keytab {
 public:
  // Reads every entry; a missing or unreadable file, one that is not a keytab, or one that holds
  // no key is an error (a task fails at once instead of at its first login).
  static base::Result<std::shared_ptr<const Keytab>> Load(const std::string& path);

  const std::string& Path() const { return path_; }
  const std::vector<KeytabEntry>& Entries() const { return entries_; }

 private:
  Keytab(std::string path, std::vector<KeytabEntry> entries)
      : path_(std::move(path)), entries_(std::move(entries)) {}
  std::string path_;
  std::vector<KeytabEntry> entries_;
};

// A user's Kerberos client: its own krb5 context on the configuration, the keytab, and after
// Login a ticket-granting ticket in an in-memory credential cache of its own.
class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A client for user@realm with the keytab's keys, on the configuration.
  static base::Result<std::shared_ptr<Client>> WithKeytab(const std::string& user,
                                                          const std::string& realm,
                                                          std::shared_ptr<const Keytab> keytab,
                                                          std::shared_ptr<const Config> config);

  // Asks the realm's KDC for a ticket-granting ticket with the keytab's key and keeps it. The
  // KDC's refusal (unknown principal, wrong key) and an unreachable KDC are errors; the
  // exchange is bounded by the configuration's KDC time-outs.
  base::Error Login();

  // "user@REALM".
  const std::string& Principal() const { return principal_; }
  const Config& Configuration() const { return *config_; }
  // The name of the credential cache ("MEMORY:..."), for a GSSAPI initiator; "" before Login.
  std::string CacheName() const;
  // The cache name for a new handshake, after logging in again from the keytab when the
  // ticket is in the last quarter of its life (at most kMaxRenewMargin seconds before its
  // end), so that a client outlives its tickets. A failed new login is an error only once the
  // ticket in hand has ended.
  base::Result<std::string> FreshCacheName();
  // The end of the ticket-granting ticket's life (seconds since the epoch); 0 before Login.
  long long TicketEnd() const;

 private:
  struct State;
  Client(std::string principal, std::shared_ptr<const Keytab> keytab,
         std::shared_ptr<const Config> config, std::unique_ptr<State> state);
  static constexpr long long kMaxRenewMargin = 600;
  // With mu_ held.
  base::Error loginLocked();
  bool renewDue(long long now) const;
  std::string cacheNameLocked() const;

  std::string principal_;
  std::shared_ptr<const Keytab> keytab_;
  std::shared_ptr<const Config> config_;
  mutable std::mutex mu_;
  std::unique_ptr<State> state_;
};

}  // namespace sys::krb5
