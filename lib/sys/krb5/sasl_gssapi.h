// The client side of the SASL GSSAPI mechanism over Kerberos: the security-context exchange
// with a service (tokens in, tokens out), then the security-layer negotiation that picks the
// quality of protection (authentication, integrity or privacy), and wrapping of later messages
// as the chosen layer asks. One exchange per object, driven by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/result.h"
#include "lib/sys/krb5/krb5.h"

namespace sys::krb5 {

// The security layers of the negotiation, as the bits of its one-byte mask.
enum class Qop : uint8_t { kAuthentication = 1, kIntegrity = 2, kPrivacy = 4 };

// The name of a layer as a Hadoop configuration writes it ("authentication", "integrity",
// "privacy").
const char* QopName(Qop q);
// The layer of a name; an unknown name is an error naming it.
base::Result<Qop> ParseQop(const std::string& name);

class GssapiSasl {
 public:
  // An exchange as the client's user (logged in) with the service "service/host", a realm after
  // "@" being ignored. wanted lists the acceptable layers, strongest preferred.
  static base::Result<std::unique_ptr<GssapiSasl>> New(std::shared_ptr<Client> client,
                                                       const std::string& servicePrincipal,
                                                       uint8_t wantedQops);
  ~GssapiSasl();
  GssapiSasl(const GssapiSasl&) = delete;
  GssapiSasl& operator=(const GssapiSasl&) = delete;

  // The first token for the service.
  base::Result<std::string> Start();
  // The answer to the service's challenge: context tokens while the context is being made,
  // then the answer of the layer negotiation (after which Complete is true).
  base::Result<std::string> Step(const std::string& challenge);
  bool Complete() const { return complete_; }
  // The layer both sides agreed on (valid once Complete).
  Qop Chosen() const { return chosen_; }
  // A message protected as the chosen layer asks (sealed for privacy, signed for integrity);
  // for authentication alone the message passes as it is.
  base::Result<std::string> Wrap(const std::string& message);
  base::Result<std::string> Unwrap(const std::string& message);

 private:
  struct Gss;
  GssapiSasl(std::shared_ptr<Client> client, uint8_t wanted, std::unique_ptr<Gss> gss);
  base::Result<std::string> negotiate(const std::string& challenge);

  std::shared_ptr<Client> client_;
  uint8_t wanted_;
  std::unique_ptr<Gss> gss_;
  bool contextDone_ = false;
  bool complete_ = false;
  Qop chosen_ = Qop::kAuthentication;
};

}  // namespace sys::krb5
