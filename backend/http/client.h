// The HTTP source backend: every path is a full http or https URL taken from a key list; Stat
// sends a HEAD (a one-byte ranged GET when the HEAD is refused with 403) and Open a whole or
// ranged GET. Redirects are not followed and TLS peers are verified. Stat, Lstat and Open may be
// called from many threads at once; SetMonitor only once before the backend is shared.
#pragma once

#include <memory>
#include <string>

#include "backend/http/entry.h"
#include "backend/vfs/vfs.h"
#include "lib/sys/http/client.h"

namespace backend::http {

class Client final : public vfs::FsReader, public vfs::LatencyMonitorAware {
 public:
  explicit Client(std::shared_ptr<::sys::http::Client> client) : client_(std::move(client)) {}

  // Always "HTTP Source Unsupported List Method"; sends nothing.
  base::Result<vfs::ListResult> List(const base::Context& ctx, const std::string& dir,
                                     const std::string& marker,
                                     const vfs::ListOption* option) override;
  base::Result<vfs::ObjectInfoPtr> Stat(const base::Context& ctx,
                                        const std::string& path) override;
  base::Result<vfs::ObjectInfoPtr> Lstat(const base::Context& ctx,
                                         const std::string& path) override {
    return Stat(ctx, path);
  }
  base::Result<vfs::OpenResult> Open(const base::Context& ctx, const std::string& path,
                                     const vfs::OpenOption* option) override;
  std::string Type() const override { return "Http"; }
  void SetMonitor(std::shared_ptr<vfs::LatencyMonitor> monitor) override { monitor_ = monitor; }

  // The ranged-GET stat used when a HEAD is refused.
  base::Result<vfs::ObjectInfoPtr> tryStatFallback(const base::Context& ctx,
                                                   const std::string& url);

  ::sys::http::Client& transport() { return *client_; }

 private:
  std::shared_ptr<::sys::http::Client> client_;
  std::shared_ptr<vfs::LatencyMonitor> monitor_;
};

// The transport settings of the backend: the kov client library's default transport values
// (10 s dial, 30 s keep-alive, 1024 connections per host and idle, 60 s idle time-out, 10 s TLS
// handshake, 60 s response head, 3 s expect-continue, 30 s read and write stalls).
::sys::http::ClientOptions TransportOptions();

// A new backend with its own transport. Never fails.
std::shared_ptr<Client> NewClient();

// A request for an http or https URL; an error naming only the sanitised URL otherwise.
base::Result<::sys::http::Request> newRequest(const std::string& method, const std::string& url);

// The status check of an Open answer: 206 for a ranged request, 200 otherwise.
base::Error validateStatus(bool ranged, const std::string& url, const ::sys::http::Response* resp);

// "404 Not Found": the status code and its reason phrase.
std::string StatusText(int code);

}  // namespace backend::http
