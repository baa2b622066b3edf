// The TLS contracts of the framework's network layer: the TLS configuration a server or dialer
// is given, the state of a finished handshake, the ConnTLSer capability of a TLS connection,
// and the error of a first record that is no TLS handshake. A configuration is filled before it
// is used and only read afterwards, from any thread.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/io.h"

namespace tamber::pkg::network {

inline constexpr uint16_t VersionTLS12 = 0x0303;
inline constexpr uint16_t VersionTLS13 = 0x0304;

// A TLS configuration. A server needs CertFile and KeyFile (PEM); a client verifies the peer
// against RootCAFile, or the system's trust store (SSL_CERT_FILE honoured) when it is empty.
struct TLSConfig {
  std::string CertFile;  // certificate chain, PEM, leaf first
  std::string KeyFile;   // private key of the leaf, PEM
  // Application protocols offered (client) or accepted (server), by preference.
  std::vector<std::string> NextProtos;
  // The name a client asks for and verifies the peer's certificate against (an IP address
  // is verified as one); empty: the dialled host.
  std::string ServerName;
  std::string RootCAFile;
  uint16_t MinVersion = VersionTLS12;
};

// The TLS configuration an Options or dialer value holds (a shared TLSConfig), or null.
inline std::shared_ptr<TLSConfig> TLSConfigOf(const std::any& tls) {
  if (const auto* p = std::any_cast<std::shared_ptr<TLSConfig>>(&tls)) return *p;
  return nullptr;
}

// What a TLS handshake settled.
struct ConnectionState {
  uint16_t Version = 0;
  bool HandshakeComplete = false;
  bool DidResume = false;
  uint16_t CipherSuite = 0;
  std::string NegotiatedProtocol;  // empty when none was negotiated
  std::string ServerName;          // the name the client asked for
};

// Offered by a TLS connection.
class ConnTLSer {
 public:
  virtual ~ConnTLSer() = default;
  // The state after the handshake (zero before it). The type is named in full: the operation
  // carries the type's name.
  virtual ::tamber::pkg::network::ConnectionState ConnectionState() = 0;
  // Runs the handshake now, once; later calls give its first outcome.
  virtual base::Error Handshake() = 0;
};

// The stream under a TLS connection, for a plain-text answer to a client that did not speak
// TLS.
class PlainStream {
 public:
  virtual ~PlainStream() = default;
  virtual base::IoResult Write(const char* p, size_t n) = 0;
  virtual base::Error Close() = 0;
};

// "tls: first record does not look like a TLS handshake": the first bytes a TLS server
// received were no handshake record.
class RecordHeaderError : public base::ErrorObject {
 public:
  RecordHeaderError(const std::array<uint8_t, 5>& hdr, std::shared_ptr<PlainStream> conn)
      : RecordHeader(hdr), Conn(std::move(conn)) {}
  std::string Message() const override { return "tls: first record does not look like a TLS handshake"; }
  std::array<uint8_t, 5> RecordHeader;  // the first five bytes received
  std::shared_ptr<PlainStream> Conn;    // the stream they came on; may be null
};

}  // namespace tamber::pkg::network
