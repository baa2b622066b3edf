// SASL GSSAPI client exchange over MIT GSSAPI.
#include "lib/sys/krb5/sasl_gssapi.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstdlib>
#include <mutex>

#include "lib/base/fmt.h"

namespace sys::krb5 {

namespace {

// The texts of a GSSAPI status, major then minor.
std::string statusText(OM_uint32 major, OM_uint32 minor) {
  // The result joins every message with ": ", so a major text "A" and a minor text "B" come out as
  // "A: B".
  std::string out;
  auto append = [&out](OM_uint32 code, int type) {
    OM_uint32 more = 0;
    OM_uint32 ignored = 0;
    // One status code can carry several messages. gss_display_status returns one per call and
    // keeps its place in more, which must start at 0 for each code and is 0 again after the last
    // message.
    do {
      gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
      gss_display_status(&ignored, code, type, GSS_C_NO_OID, &more, &text);
      if (text.length > 0) {
        if (!out.empty()) out += ": ";
        out.append(static_cast<const char*>(text.value), text.length);
      }
      gss_release_buffer(&ignored, &text);
    } while (more != 0);
  };
  append(major, GSS_C_GSS_CODE);
  // A minor status of 0 means that the mechanism has nothing to add, so its text is left out.
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return out;
}

base::Error gssError(const char* what, OM_uint32 major, OM_uint32 minor) {
  return base::New(base::Sprintf("sasl gssapi: %s: %s", what, statusText(major, minor)));
}

// Moves a buffer that GSSAPI allocated into a string. The bytes are copied by length, since tokens
// are binary and may hold zeros, and the storage goes back through gss_release_buffer, which also
// empties b.
std::string take(gss_buffer_desc* b) {
  std::string out(static_cast<const char*>(b->value), b->length);
  OM_uint32 minor = 0;
  gss_release_buffer(&minor, b);
  return out;
}

// Borrows the string's bytes without copying, so s must outlive the GSSAPI call that reads the
// buffer. The const_cast is there because the descriptor has a plain void*; use the result for
// input arguments only.
gss_buffer_desc view(const std::string& s) {
  return gss_buffer_desc{s.size(), const_cast<char*>(s.data())};
}

// "service/host[@REALM]" as the host-based name "service@host".
base::Result<std::string> hostBased(const std::string& spn) {
  std::string s = spn.substr(0, spn.rfind('@'));
  size_t slash = s.find('/');
  // Refuses a name with no slash, an empty service ("/host") or an empty host ("hdfs/").
  if (slash == std::string::npos || slash == 0 || slash + 1 == s.size()) {
    return base::New(base::Sprintf("sasl gssapi: service principal %q is not service/host", spn));
  }
  return s.substr(0, slash) + "@" + s.substr(slash + 1);
}

// The GSSAPI library makes its own krb5 contexts, which read the configuration that KRB5_CONFIG
// names: it is set to the client's configuration, for the whole process (as a process has one
// Kerberos configuration in the platform clients too).
void useConfiguration(const std::string& path) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  const char* now = std::getenv("KRB5_CONFIG");
  // The environment is written only when the value differs, so repeated exchanges on one
  // configuration leave it alone, while a client with another configuration switches it.
  if (now == nullptr || path != now) setenv("KRB5_CONFIG", path.c_str(), 1);
}

// Our buffer limit in the negotiation's answer: 64 KiB.
constexpr uint32_t kMaxBuffer = 65536;

}  // namespace

const char* QopName(Qop q) {
  switch (q) {
    case Qop::kAuthentication:
      return "authentication";
    case Qop::kIntegrity:
      return "integrity";
    case Qop::kPrivacy:
      return "privacy";
  }
  // Reached only by a value that is no single layer, such as a mask of 3 cast to Qop.
  return "?";
}

base::Result<Qop> ParseQop(const std::string& name) {
  // Matches against QopName, so both directions share one set of spellings; the comparison is
  // exact and case-sensitive.
  for (Qop q : {Qop::kAuthentication, Qop::kIntegrity, Qop::kPrivacy}) {
    if (name == QopName(q)) return q;
  }
  return base::New(base::Sprintf("sasl gssapi: unknown protection %q", name));
}

// Owns the three GSSAPI handles of one exchange. Each is released only if it was obtained, so an
// early return from New frees just what it had acquired. Keep it behind the unique_ptr: a copy
// would release the same handles twice.
struct GssapiSasl::Gss {
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_name_t target = GSS_C_NO_NAME;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  ~Gss() {
    OM_uint32 minor = 0;
    if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    if (target != GSS_C_NO_NAME) gss_release_name(&minor, &target);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
  }
};

GssapiSasl::GssapiSasl(std::shared_ptr<Client> client, uint8_t wanted, std::unique_ptr<Gss> gss)
    : client_(std::move(client)), wanted_(wanted), gss_(std::move(gss)) {}

// Defined here because the unique_ptr can destroy a Gss only where that type is complete.
GssapiSasl::~GssapiSasl() = default;

base::Result<std::unique_ptr<GssapiSasl>> GssapiSasl::New(std::shared_ptr<Client> client,
                                                          const std::string& servicePrincipal,
                                                          uint8_t wantedQops) {
  // The mask must have at least one of the bits 1, 2 and 4 and no other: 0 and 8 are both refused.
  if (wantedQops == 0 || (wantedQops & ~7) != 0) {
    return base::New("sasl gssapi: no acceptable protection given");
  }
  auto fresh = client->FreshCacheName();
  if (!fresh.ok()) return fresh.err();
  const std::string cache = std::move(*fresh);
  // FreshCacheName reports a client that never logged in as a success with an empty name, so that
  // case needs its own check.
  if (cache.empty()) return base::New("sasl gssapi: the Kerberos client has not logged in");
  auto name = hostBased(servicePrincipal);
  if (!name.ok()) return name.err();
  // Must come before the GSSAPI calls below, because krb5 contexts made by the library read
  // KRB5_CONFIG when they are created.
  useConfiguration(client->Configuration().Path());
  auto gss = std::make_unique<Gss>();
  OM_uint32 minor = 0;
  gss_buffer_desc nameBuf = view(*name);
  OM_uint32 major = gss_import_name(&minor, &nameBuf, GSS_C_NT_HOSTBASED_SERVICE, &gss->target);
  if (GSS_ERROR(major)) return gssError("service name", major, minor);
  // The store names the client's own cache, so the credentials do not come from the process's
  // default cache. It only points into cache, which therefore has to live until the acquire call
  // returns.
  gss_key_value_element_desc element{"ccache", cache.c_str()};
  gss_key_value_set_desc store{1, &element};
  major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                                GSS_C_INITIATE, &store, &gss->cred, nullptr, nullptr);
  if (GSS_ERROR(major)) return gssError("credentials", major, minor);
  // The constructor is private, which rules out std::make_unique here.
  return std::unique_ptr<GssapiSasl>(new GssapiSasl(std::move(client), wantedQops, std::move(gss)));
}

base::Result<std::string> GssapiSasl::Start() { return Step(""); }

// Runs in two phases. Until the context is established, each challenge feeds gss_init_sec_context;
// the next challenge after that is the layer offer and goes to negotiate. Once that has succeeded,
// a further call is an error.
base::Result<std::string> GssapiSasl::Step(const std::string& challenge) {
  if (complete_) return base::New("sasl gssapi: the exchange is already complete");
  if (contextDone_) return negotiate(challenge);
  OM_uint32 minor = 0;
  gss_buffer_desc in = view(challenge);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 flags = 0;
  // gss_->ctx is read and updated by each call: it starts as GSS_C_NO_CONTEXT and then carries the
  // half-made context to the next Step. An empty challenge is passed as no buffer at all, which is
  // what the first call from Start needs.
  OM_uint32 major = gss_init_sec_context(
      &minor, gss_->cred, &gss_->ctx, gss_->target, GSS_C_NO_OID,
      GSS_C_MUTUAL_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_INTEG_FLAG | GSS_C_CONF_FLAG, 0,
      GSS_C_NO_CHANNEL_BINDINGS, challenge.empty() ? GSS_C_NO_BUFFER : &in, nullptr, &out, &flags,
      nullptr);
  // Taken before the status check so that the output buffer is released on the error path too.
  std::string token = take(&out);
  if (GSS_ERROR(major)) return gssError("security context", major, minor);
  // GSS_S_CONTINUE_NEEDED is not an error to GSS_ERROR; it leaves contextDone_ false and the token
  // goes out. The token of the completing call may be empty.
  if (major == GSS_S_COMPLETE) contextDone_ = true;
  return token;
}

// The service's offer (unwrapped: a mask of layers and its buffer limit) and our answer: the
// strongest layer both accept, our buffer limit, no authorisation id.
base::Result<std::string> GssapiSasl::negotiate(const std::string& challenge) {
  // complete_ is still false here, so Unwrap really unwraps the offer even though chosen_ starts
  // as kAuthentication.
  auto offer = Unwrap(challenge);
  if (!offer.ok()) return offer.err();
  if (offer->size() != 4) {
    return base::New(
        base::Sprintf("sasl gssapi: the service's offer holds %d bytes, not 4", offer->size()));
  }
  // Offer 3 with wanted 7 leaves 3: the privacy test fails and integrity is picked. Offer 7 with
  // wanted 1 leaves authentication. The tests below must stay ordered from strongest to weakest.
  uint8_t common = static_cast<uint8_t>((*offer)[0]) & wanted_;
  Qop pick;
  if (common & static_cast<uint8_t>(Qop::kPrivacy)) {
    pick = Qop::kPrivacy;
  } else if (common & static_cast<uint8_t>(Qop::kIntegrity)) {
    pick = Qop::kIntegrity;
  } else if (common & static_cast<uint8_t>(Qop::kAuthentication)) {
    pick = Qop::kAuthentication;
  } else {
    return base::New(base::Sprintf(
        "sasl gssapi: no common protection (the service offers mask %d, we accept mask %d)",
        static_cast<uint8_t>((*offer)[0]), wanted_));
  }
  std::string answer(4, '\0');
  answer[0] = static_cast<char>(pick);
  // The limit goes out as three bytes, highest first: 65536 is 01 00 00, so an answer that picks
  // privacy is 04 01 00 00.
  answer[1] = static_cast<char>((kMaxBuffer >> 16) & 0xff);
  answer[2] = static_cast<char>((kMaxBuffer >> 8) & 0xff);
  answer[3] = static_cast<char>(kMaxBuffer & 0xff);
  // The negotiation itself is signed, never sealed.
  OM_uint32 minor = 0;
  gss_buffer_desc in = view(answer);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  OM_uint32 major = gss_wrap(&minor, gss_->ctx, 0, GSS_C_QOP_DEFAULT, &in, nullptr, &out);
  if (GSS_ERROR(major)) return gssError("wrap", major, minor);
  // Set only once the answer is wrapped, so a failure leaves the exchange incomplete. From here on
  // Wrap and Unwrap follow the chosen layer.
  chosen_ = pick;
  complete_ = true;
  return take(&out);
}

base::Result<std::string> GssapiSasl::Wrap(const std::string& message) {
  if (complete_ && chosen_ == Qop::kAuthentication) return message;
  OM_uint32 minor = 0;
  gss_buffer_desc in = view(message);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // Sealing waits for a completed negotiation that chose privacy; otherwise the message is only
  // signed.
  int seal = complete_ && chosen_ == Qop::kPrivacy ? 1 : 0;
  OM_uint32 major = gss_wrap(&minor, gss_->ctx, seal, GSS_C_QOP_DEFAULT, &in, nullptr, &out);
  if (GSS_ERROR(major)) return gssError("wrap", major, minor);
  return take(&out);
}

base::Result<std::string> GssapiSasl::Unwrap(const std::string& message) {
  if (complete_ && chosen_ == Qop::kAuthentication) return message;
  if (!contextDone_) return base::New("sasl gssapi: no security context yet");
  OM_uint32 minor = 0;
  gss_buffer_desc in = view(message);
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  int sealed = 0;
  OM_uint32 major = gss_unwrap(&minor, gss_->ctx, &in, &out, &sealed, nullptr);
  if (GSS_ERROR(major)) return gssError("unwrap", major, minor);
  // Under privacy a message that was merely signed is refused, even though its signature verified.
  // Its text is taken only to release the buffer.
  if (complete_ && chosen_ == Qop::kPrivacy && sealed == 0) {
    take(&out);
    return base::New("sasl gssapi: a message of the privacy layer arrived unsealed");
  }
  return take(&out);
}

}  // namespace sys::krb5
