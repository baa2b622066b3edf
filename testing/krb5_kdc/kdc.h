// A throw-away MIT KDC for tests: its own database, kdc.conf and krb5.conf in a temporary
// directory, listening on a free loopback port (TCP and UDP), principals and keytabs made on
// demand with kadmin.local. One Kdc per test; stopped and removed when the handle goes.
#pragma once

#include <memory>
#include <string>

#include "testing/peer/peer.h"

namespace testing_util {

class Kdc {
 public:
  // Creates the realm's database and starts the KDC; nullptr with *why set when it cannot.
  static std::unique_ptr<Kdc> Start(const std::string& realm, std::string* why);
  ~Kdc();
  Kdc(const Kdc&) = delete;
  Kdc& operator=(const Kdc&) = delete;

  const std::string& Realm() const { return realm_; }
  int port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  // A krb5.conf naming this KDC for the realm (the realm is the default realm).
  const std::string& Krb5Conf() const { return krb5Conf_; }

  // Adds the principal ("name", in the realm) with a random key.
  bool AddPrincipal(const std::string& name);
  // Writes the principal's current keys into the keytab file (appending), keeping the keys.
  bool ExportKeytab(const std::string& name, const std::string& keytabPath);
  // Gives the principal a new random key (keytabs exported before no longer match).
  bool RandomizeKey(const std::string& name);
  // Limits the life of the principal's tickets ("8 seconds", "1 minute").
  bool SetMaxLife(const std::string& name, const std::string& life);

 private:
  Kdc() = default;
  bool Admin(const std::string& query);

  std::string realm_;
  std::string dir_;
  std::string krb5Conf_;
  std::string kdcConf_;
  int port_ = 0;
  std::unique_ptr<Peer> kdc_;
};

// A krb5.conf for realm whose only KDC is 127.0.0.1:port (for a KDC that is not there).
bool WriteKrb5Conf(const std::string& path, const std::string& realm, int port);

}  // namespace testing_util
