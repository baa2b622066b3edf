#include "lib/vesk/helper/identity.h"

#include "lib/base/strings.h"
#include "lib/vesk/jose/json.h"
#include "lib/vesk/jose/jws.h"

namespace vesk::helper {
namespace {

}  // namespace

base::Error ZeroTrustIdentity::ValidateVESK() {
  if (SpiffeID.IsZero()) return base::New("the SPIFFE ID is the zero value");
  if (Expiry.IsZero()) {
    return base::New("the expiry is zero, we do not support zero expiry as token without expiration");
  }
  const std::string& path = SpiffeID.Path();
  for (size_t start = 0;;) {
    size_t slash = path.find('/', start);
    std::string_view part = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (size_t colon = part.find(':'); colon != std::string_view::npos) {
      std::string key = base::ToLower(part.substr(0, colon));
      std::string value(part.substr(colon + 1));
      if (key == "id") ID = value;
      else if (key == "ns") Namespace = value;
      else if (key == "r") Region = value;
      else if (key == "vdc") VDC = value;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return nullptr;
}

bool ZeroTrustIdentity::IsValidated() const { return !base::TrimSpace(ID).empty(); }

base::Result<LegacyIdentity> ZeroTrustIdentity::GetLegacyIdentityFromVESK() {
  if (!IsValidated()) {
    if (base::Error e = ValidateVESK()) return e;
  }
  LegacyIdentity li;
  li.Version = 0;
  li.Authority = Namespace;
  li.ExpireTime = Expiry.Unix();
  if (base::ToLower(Namespace) == "user") {
    li.PrimaryAuthType = "user";
    li.User = ID;
  } else {
    li.PrimaryAuthType = "brast";
    li.BRAST = ID;
  }
  return li;
}

base::Result<std::string> SyncTime::MarshalJSON() const { return "\"" + t.Format(base::RFC3339Nano) + "\""; }

base::Result<ZeroTrustIdentity> decodeIdentityFromTokenString(std::string_view token) {
  auto tok = jose::ParseSigned(token);
  if (!tok.ok()) return tok.err();
  Claims claims;
  if (base::Error e = jose::DecodeJSON(tok->Payload, &claims)) return e;
  auto id = spiffeid::FromString(claims.Subject);
  if (!id.ok()) return id.err();
  ZeroTrustIdentity zti;
  zti.SpiffeID = std::move(id).value();
  zti.Expiry = jose::TimeOf(claims.Expiry);
  if (base::Error e = zti.ValidateVESK()) return e;
  return zti;
}

base::Result<SyncInformation> syncInformation(std::string_view token, std::string_view tokenSource,
                                              base::Time now) {
  SyncInformation info;
  info.TokenSource = std::string(tokenSource);
  info.LastSyncTime.t = now;
  auto tok = jose::ParseSigned(token);
  if (!tok.ok()) return tok.err();
  if (tok->Signatures.empty() || tok->Signatures[0].KeyID.empty()) {
    if (base::Error e = jose::DecodeJSON(tok->Payload, &info.LegacyIdentity)) return e;
    info.TokenType = "gdpr";
    return info;
  }
  auto zti = decodeIdentityFromTokenString(token);
  if (!zti.ok()) return zti.err();
  auto legacy = zti->GetLegacyIdentityFromVESK();
  if (!legacy.ok()) return legacy.err();
  info.LegacyIdentity = std::move(legacy).value();
  info.TrustDomain = zti->SpiffeID.GetTrustDomain().IDString();
  info.KeyID = tok->Signatures[0].KeyID;
  info.TokenType = "vesk";
  return info;
}

base::Result<std::string> EncodeSyncInformation(const SyncInformation& info) { return jose::EncodeJSON(info); }

}  // namespace vesk::helper
