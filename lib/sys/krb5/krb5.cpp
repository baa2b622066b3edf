// Kerberos configuration, keytab and keytab login over MIT krb5.
#include "lib/sys/krb5/krb5.h"

#include <fcntl.h>
#include <unistd.h>

// The library's C headers for its error tables and profiles carry no C++ linkage of their own
// (and krb5.h includes the first of them).
extern "C" {
#include <com_err.h>
#include <profile.h>
}
#include <krb5/krb5.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "lib/base/fmt.h"
#include "lib/base/regular_file.h"

namespace sys::krb5 {

namespace {

// The library's text of a failure code, with the context's details when one is given.
std::string codeText(krb5_context ctx, long code) {
  // Without a context only the fixed text of the error table is available; this is the path for
  // failures that happen before a context exists.
  if (ctx == nullptr) return error_message(code);
  const char* msg = krb5_get_error_message(ctx, static_cast<krb5_error_code>(code));
  // The text is copied before the library's string is given back on the next line.
  std::string text = msg != nullptr ? msg : error_message(code);
  krb5_free_error_message(ctx, msg);
  return text;
}

// A file that cannot be opened for reading, or is no regular file (a FIFO would hold the
// library's own open for ever), is reported before the library reads it.
base::Error checkReadable(const char* what, const std::string& path) {
  base::Result<int> fd =
      base::OpenRegularFile(path, O_RDONLY, {.followFinalLink = true, .errnoText = base::HostErrnoText});
  if (!fd.ok()) {
    const std::string& msg = fd.err().Message();
    // Cuts the prefix so that the path is not named twice. For "/etc/krb5.conf", 14 characters, it
    // drops 5 + 14 + 2 = 21. This depends on the exact wording of OpenRegularFile's message, and
    // substr throws if the message is shorter than that.
    const std::string reason = msg.substr(std::string("open ").size() + path.size() + 2);  // "open <path>: "
    return base::New(base::Sprintf("%s %s: %s", what, path, reason));
  }
  ::close(*fd);
  return {};
}

// A krb5 context on the configuration file alone (no environment, no other files).
base::Result<krb5_context> contextFor(const std::string& configPath) {
  profile_t profile = nullptr;
  // The library takes a list of names that ends with a null pointer; a single entry keeps other
  // files out.
  const char* files[] = {configPath.c_str(), nullptr};
  long code = profile_init(files, &profile);
  if (code != 0) {
    return base::New(
        base::Sprintf("krb5 configuration %s: %s", configPath, codeText(nullptr, code)));
  }
  krb5_context ctx = nullptr;
  code = krb5_init_context_profile(profile, 0, &ctx);
  // Released whether or not the context was made, since the library does not take over the
  // caller's profile. The returned context belongs to the caller, who must free it.
  profile_release(profile);
  if (code != 0) {
    return base::New(
        base::Sprintf("krb5 configuration %s: %s", configPath, codeText(nullptr, code)));
  }
  return ctx;
}

// A context for reading keytabs, which needs no configuration.
base::Result<krb5_context> plainContext() {
  krb5_context ctx = nullptr;
  krb5_error_code code = krb5_init_context_profile(nullptr, 0, &ctx);
  if (code != 0) return base::New(base::Sprintf("krb5: %s", codeText(nullptr, code)));
  return ctx;
}

// Returns an empty string when the name cannot be written, so Keytab::Load still lists such an
// entry, only without its name.
std::string unparse(krb5_context ctx, krb5_const_principal p) {
  char* name = nullptr;
  if (krb5_unparse_name(ctx, p, &name) != 0 || name == nullptr) return "";
  std::string out = name;
  krb5_free_unparsed_name(ctx, name);
  return out;
}

}  // namespace

base::Result<std::shared_ptr<const Config>> Config::Load(const std::string& path) {
  if (base::Error e = checkReadable("krb5 configuration", path)) return e;
  auto ctx = contextFor(path);
  if (!ctx.ok()) return ctx.err();
  std::string realm;
  char* r = nullptr;
  // A configuration without a default realm is no error: the realm is left empty. The context
  // serves only this check and lookup, and WithKeytab reads the file again from its path.
  if (krb5_get_default_realm(*ctx, &r) == 0 && r != nullptr) {
    realm = r;
    krb5_free_default_realm(*ctx, r);
  }
  krb5_free_context(*ctx);
  return std::shared_ptr<const Config>(new Config(path, realm));
}

base::Result<std::shared_ptr<const Keytab>> Keytab::Load(const std::string& path) {
  if (base::Error e = checkReadable("keytab", path)) return e;
  auto ctx = plainContext();
  if (!ctx.ok()) return ctx.err();
  krb5_context c = *ctx;
  // The message is built while the context is alive, because codeText reads its details from
  // there; everything is then closed on one path, and only after that does the function return.
  std::string fail;
  std::vector<KeytabEntry> entries;
  krb5_keytab kt = nullptr;
  krb5_error_code code = krb5_kt_resolve(c, ("FILE:" + path).c_str(), &kt);
  krb5_kt_cursor cursor;
  if (code == 0) code = krb5_kt_start_seq_get(c, kt, &cursor);
  if (code == 0) {
    krb5_keytab_entry entry;
    // The loop ends on a nonzero code. KRB5_KT_END is the normal end and is turned into success
    // below; another code fails the whole load, even if some entries were read.
    while ((code = krb5_kt_next_entry(c, kt, &entry, &cursor)) == 0) {
      // The values are copied out first, because the entry's contents are freed on the next line.
      entries.push_back({unparse(c, entry.principal), entry.vno, entry.key.enctype});
      krb5_free_keytab_entry_contents(c, &entry);
    }
    krb5_kt_end_seq_get(c, kt, &cursor);
    if (code == KRB5_KT_END) code = 0;
  }
  if (code != 0) fail = base::Sprintf("keytab %s: %s", path, codeText(c, code));
  if (kt != nullptr) krb5_kt_close(c, kt);
  krb5_free_context(c);
  if (!fail.empty()) return base::New(fail);
  if (entries.empty()) return base::New(base::Sprintf("keytab %s: holds no keys", path));
  return std::shared_ptr<const Keytab>(new Keytab(path, std::move(entries)));
}

// The library handles of one client. Both caches were opened with ctx, so they must be destroyed
// before it; after construction, the methods use these fields with mu_ held.
struct Client::State {
  krb5_context ctx = nullptr;
  krb5_ccache cache = nullptr;
  // The cache of the login before, kept until the next one: a handshake that took its name
  // just before a new login still finds it.
  krb5_ccache previous = nullptr;
  // Both times are in seconds since the epoch and stay 0 until a login succeeds.
  long long ticketStart = 0;
  long long ticketEnd = 0;
};

Client::Client(std::string principal, std::shared_ptr<const Keytab> keytab,
               std::shared_ptr<const Config> config, std::unique_ptr<State> state)
    : principal_(std::move(principal)),
      keytab_(std::move(keytab)),
      config_(std::move(config)),
      state_(std::move(state)) {}

// Destroying the caches also removes their contents, so names handed out earlier no longer lead to
// a ticket.
Client::~Client() {
  if (state_->cache != nullptr) krb5_cc_destroy(state_->ctx, state_->cache);
  if (state_->previous != nullptr) krb5_cc_destroy(state_->ctx, state_->previous);
  krb5_free_context(state_->ctx);
}

base::Result<std::shared_ptr<Client>> Client::WithKeytab(const std::string& user,
                                                         const std::string& realm,
                                                         std::shared_ptr<const Keytab> keytab,
                                                         std::shared_ptr<const Config> config) {
  if (user.empty() || realm.empty()) {
    return base::New(
        base::Sprintf("krb5: a client needs a user and a realm, got %q@%q", user, realm));
  }
  if (keytab == nullptr || config == nullptr)
    return base::New("krb5: a client needs a keytab and a configuration");
  // Each client gets a context of its own. No login happens here: until Login succeeds there is no
  // cache, and FreshCacheName returns an empty name.
  auto ctx = contextFor(config->Path());
  if (!ctx.ok()) return ctx.err();
  auto state = std::make_unique<State>();
  state->ctx = *ctx;
  return std::shared_ptr<Client>(
      new Client(user + "@" + realm, std::move(keytab), std::move(config), std::move(state)));
}

base::Error Client::Login() {
  std::lock_guard<std::mutex> lock(mu_);
  return loginLocked();
}

// Needs mu_ held; FreshCacheName calls it under its own lock, which Login could not take a second
// time. Each step runs only if the ones before it succeeded, and the cleanup at the end frees
// whatever was obtained.
base::Error Client::loginLocked() {
  krb5_context c = state_->ctx;
  krb5_principal princ = nullptr;
  krb5_keytab kt = nullptr;
  krb5_get_init_creds_opt* opt = nullptr;
  krb5_creds creds;
  std::memset(&creds, 0, sizeof(creds));
  // Kept apart from code, because a later cache step may fail after the credentials were filled
  // in, and they must still be freed.
  bool haveCreds = false;
  krb5_ccache cache = nullptr;
  krb5_error_code code = krb5_parse_name_flags(c, principal_.c_str(), 0, &princ);
  if (code == 0) code = krb5_kt_resolve(c, ("FILE:" + keytab_->Path()).c_str(), &kt);
  if (code == 0) code = krb5_get_init_creds_opt_alloc(c, &opt);
  if (code == 0) {
    code = krb5_get_init_creds_keytab(c, &creds, princ, kt, 0, nullptr, opt);
    haveCreds = code == 0;
  }
  // A new in-memory cache for each login, so a failure halfway leaves the current cache and its
  // ticket untouched.
  if (code == 0) code = krb5_cc_new_unique(c, "MEMORY", nullptr, &cache);
  if (code == 0) code = krb5_cc_initialize(c, cache, princ);
  if (code == 0) code = krb5_cc_store_cred(c, cache, &creds);
  base::Error err;
  if (code != 0) {
    // The text is taken before the cleanup calls, which use the same context and could replace its
    // stored message.
    err = base::New(base::Sprintf("kerberos login of %s: %s", principal_, codeText(c, code)));
    if (cache != nullptr) krb5_cc_destroy(c, cache);
  } else {
    // Only the last two caches live on: after logins A, B and C, cache is C, previous is B and A
    // is destroyed.
    if (state_->previous != nullptr) krb5_cc_destroy(c, state_->previous);
    state_->previous = state_->cache;
    state_->cache = cache;
    // A ticket may come without a start time, shown as 0; its life then counts from the time of
    // authentication.
    state_->ticketStart = creds.times.starttime != 0 ? creds.times.starttime : creds.times.authtime;
    state_->ticketEnd = creds.times.endtime;
  }
  if (haveCreds) krb5_free_cred_contents(c, &creds);
  if (opt != nullptr) krb5_get_init_creds_opt_free(c, opt);
  if (kt != nullptr) krb5_kt_close(c, kt);
  if (princ != nullptr) krb5_free_principal(c, princ);
  return err;
}

bool Client::renewDue(long long now) const {
  if (state_->cache == nullptr) return false;
  const long long life = std::max(0LL, state_->ticketEnd - state_->ticketStart);
  // A quarter of the ticket's life before its end, and at most ten minutes before it.
  const long long margin = std::min(life / 4, kMaxRenewMargin);
  return now >= state_->ticketEnd - margin;
}

// Renews a login but does not make the first one. The lock is held during the login, so other
// callers wait for it and then see the new cache.
base::Result<std::string> Client::FreshCacheName() {
  std::lock_guard<std::mutex> lock(mu_);
  if (state_->cache == nullptr) return std::string();
  const long long now = static_cast<long long>(std::time(nullptr));
  if (renewDue(now)) {
    base::Error err = loginLocked();
    // The ticket in hand serves while it lasts; the next handshake tries the login again.
    if (err && now >= state_->ticketEnd) return err;
  }
  return cacheNameLocked();
}

// Does not renew, so the cache it names may hold a ticket that has run out.
std::string Client::CacheName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cacheNameLocked();
}

// Needs mu_ held. The full name includes the cache type, so it can be resolved without knowing
// that the cache is in memory.
std::string Client::cacheNameLocked() const {
  if (state_->cache == nullptr) return "";
  char* name = nullptr;
  if (krb5_cc_get_full_name(state_->ctx, state_->cache, &name) != 0 || name == nullptr) return "";
  std::string out = name;
  krb5_free_string(state_->ctx, name);
  return out;
}

long long Client::TicketEnd() const {
  std::lock_guard<std::mutex> lock(mu_);
  return state_->ticketEnd;
}

}  // namespace sys::krb5
