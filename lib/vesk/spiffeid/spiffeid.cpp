/*
 * Turns text or a parsed URL into an ID, and an ID back into a URL and text. Parsing goes from
 * FromString to FromURI, which stops at the first broken rule. Printing goes through URL, so
 * percent-encoding is left to the URL type.
 */
#include "lib/vesk/spiffeid/spiffeid.h"

#include "lib/base/strings.h"
#include "lib/vesk/errs/errs.h"

namespace vesk::spiffeid {
namespace {

constexpr errs::Class idErr("spiffeid");

}  // namespace

ID TrustDomain::ToID() const { return ID(*this, ""); }

std::string TrustDomain::IDString() const { return ToID().String(); }

base::URL ID::URL() const {
  if (IsZero()) return {};
  base::URL u;
  u.Scheme = "spiffe";
  u.Host = td_.String();
  u.Path = path_;
  return u;
}

std::string ID::String() const {
  if (IsZero()) return "";
  return URL().String();
}

base::Result<ID> FromString(std::string_view text) {
  auto u = base::ParseURL(text);
  if (!u.ok()) return idErr.New("unable to parse: " + u.err().Message(), u.err());
  return FromURI(&*u);
}

base::Result<ID> FromURI(const base::URL* u) {
  if (u == nullptr) return idErr.New("ID is nil");
  if (*u == base::URL{}) return idErr.New("ID is empty");
  if (base::ToLower(u->Scheme) != "spiffe") return idErr.New("invalid scheme");
  if (u->User) return idErr.New("user info is not allowed");
  if (u->Host.empty()) return idErr.New("trust domain is empty");
  if (!u->Port().empty()) return idErr.New("port is not allowed");
  // A host such as "td:" has an empty port and so passes the check above; searching the host text
  // catches the leftover colon.
  if (u->Host.find(':') != std::string::npos) return idErr.New("colon is not allowed in trust domain");
  if (!u->Fragment.empty()) return idErr.New("fragment is not allowed");
  if (!u->RawQuery.empty()) return idErr.New("query is not allowed");
  // Lower-casing meets TrustDomain's precondition, so "MyTD" and "mytd" give equal IDs; the path
  // keeps its case.
  return ID(TrustDomain(base::ToLower(u->Host)), u->Path);
}

}  // namespace vesk::spiffeid
