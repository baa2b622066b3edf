#include "lib/vesk/jose/jws.h"

#include <cstdint>
#include <span>

#include "lib/base/strings.h"
#include "lib/base64fast/base64fast.h"
#include "lib/vesk/jose/json.h"

namespace vesk::jose {
namespace {

// A header as it is written: each member may be absent.
struct rawHeader {
  std::optional<std::string> Alg;
  std::optional<std::string> Kid;
};

struct rawSignature {
  std::optional<std::string> Protected;
  std::optional<rawHeader> Header;
  std::optional<std::string> Signature;
};

struct rawJWS {
  std::optional<std::string> Payload;
  std::optional<std::vector<rawSignature>> Signatures;
  std::optional<std::string> Protected;
  std::optional<rawHeader> Header;
  std::optional<std::string> Signature;
};

RTYPE_RECORD(rawHeader, RTYPE_FIELD(Alg, R"(json:"alg,omitempty")"), RTYPE_FIELD(Kid, R"(json:"kid,omitempty")"));
RTYPE_RECORD(rawSignature, RTYPE_FIELD(Protected, R"(json:"protected,omitempty")"),
             RTYPE_FIELD(Header, R"(json:"header,omitempty")"),
             RTYPE_FIELD(Signature, R"(json:"signature,omitempty")"));
RTYPE_RECORD(rawJWS, RTYPE_FIELD(Payload, R"(json:"payload,omitempty")"),
             RTYPE_FIELD(Signatures, R"(json:"signatures,omitempty")"),
             RTYPE_FIELD(Protected, R"(json:"protected,omitempty")"),
             RTYPE_FIELD(Header, R"(json:"header,omitempty")"),
             RTYPE_FIELD(Signature, R"(json:"signature,omitempty")"));

base::Error joseError(std::string_view what) { return base::New("jose: " + std::string(what)); }

// base64url without padding; trailing "=" are tolerated.
base::Result<std::string> decodeSegment(std::string_view s, std::string_view what) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  const auto& enc = base64fast::RawURLEncoding;
  std::string out(static_cast<size_t>(enc.DecodedLen(static_cast<int64_t>(s.size()))) + 1, '\0');
  auto n = enc.Decode(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()),
                      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  if (!n.ok()) return joseError("invalid base64 in " + std::string(what) + ": " + n.err().Message());
  out.resize(static_cast<size_t>(*n));
  return out;
}

// One signature's header: the protected part (base64url JSON) merged with the unprotected one.
base::Result<Header> mergeHeaders(const std::optional<std::string>& protectedB64,
                                  const std::optional<rawHeader>& unprotected) {
  rawHeader prot;
  if (protectedB64) {
    auto text = decodeSegment(*protectedB64, "protected header");
    if (!text.ok()) return text.err();
    if (base::Error e = DecodeJSON(*text, &prot)) return joseError("invalid protected header: " + e.Message());
  }
  if (!protectedB64 && !unprotected) return joseError("missing header in JWS signature");
  Header h;
  const rawHeader empty;
  const rawHeader& open = unprotected ? *unprotected : empty;
  if ((prot.Alg && open.Alg) || (prot.Kid && open.Kid)) return joseError("duplicate header keys");
  h.Algorithm = prot.Alg ? *prot.Alg : open.Alg.value_or("");
  h.KeyID = prot.Kid ? *prot.Kid : open.Kid.value_or("");
  return h;
}

base::Result<JSONWebSignature> parseCompact(std::string_view text) {
  size_t first = text.find('.');
  size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return joseError("compact JWS format must have three parts");
  }
  auto header = mergeHeaders(std::string(text.substr(0, first)), std::nullopt);
  if (!header.ok()) return header.err();
  auto payload = decodeSegment(text.substr(first + 1, second - first - 1), "payload");
  if (!payload.ok()) return payload.err();
  auto signature = decodeSegment(text.substr(second + 1), "signature");
  if (!signature.ok()) return signature.err();
  JSONWebSignature jws;
  jws.Signatures.push_back(std::move(header).value());
  jws.Payload = std::move(payload).value();
  return jws;
}

base::Error checkSignature(const std::optional<std::string>& signature) {
  if (!signature) return joseError("missing signature in JWS message");
  auto bytes = decodeSegment(*signature, "signature");
  return bytes.ok() ? nullptr : bytes.err();
}

base::Result<JSONWebSignature> parseFull(std::string_view text) {
  rawJWS raw;
  if (base::Error e = DecodeJSON(text, &raw)) return joseError("invalid JWS JSON: " + e.Message());
  if (!raw.Payload) return joseError("missing payload in JWS message");
  JSONWebSignature jws;
  auto payload = decodeSegment(*raw.Payload, "payload");
  if (!payload.ok()) return payload.err();
  jws.Payload = std::move(payload).value();
  if (!raw.Signatures) {
    auto header = mergeHeaders(raw.Protected, raw.Header);
    if (!header.ok()) return header.err();
    if (base::Error e = checkSignature(raw.Signature)) return e;
    jws.Signatures.push_back(std::move(header).value());
    return jws;
  }
  if (raw.Protected || raw.Header || raw.Signature) return joseError("both flattened and general JWS members");
  for (const rawSignature& sig : *raw.Signatures) {
    auto header = mergeHeaders(sig.Protected, sig.Header);
    if (!header.ok()) return header.err();
    if (base::Error e = checkSignature(sig.Signature)) return e;
    jws.Signatures.push_back(std::move(header).value());
  }
  return jws;
}

}  // namespace

base::Result<JSONWebSignature> ParseSigned(std::string_view text) {
  if (text.size() > kMaxTokenSize) return joseError("token larger than 1 MiB");
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (!base::IsSpace(c)) compact += c;
  }
  if (!compact.empty() && compact[0] == '{') return parseFull(compact);
  return parseCompact(compact);
}

}  // namespace vesk::jose
