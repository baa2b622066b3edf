// Test peers of the S3 client and the source backends: s3rver (node), nginx with a prefix
// configuration, and the scripted Python HTTP server, each started on a free 127.0.0.1 port by
// the test that needs it and stopped when the handle goes. One handle per test; not shared.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/peer/peer.h"

namespace testing_util::s3peers {

using Peer = testing_util::Peer;

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();
// True once a TCP connection to 127.0.0.1:port succeeds, false after timeoutMs.
bool WaitForPort(int port, int timeoutMs);
// A new empty directory under the temporary directory.
std::string MakeTempDir(const std::string& prefix);
void WriteFile(const std::string& path, const std::string& data);

// s3rver with the given buckets, data in a fresh temporary directory. It sorts the keys of a
// page in an order of its own ("a/x" before "a b+c", "\xc3\xa9/z" before "\xc3\xa9") and goes on
// after a marker by bytes: a marker listing that must be in byte order, as the S3 API documents,
// is served by StartScripted's bucket listing instead.
std::unique_ptr<Peer> StartS3rver(const std::vector<std::string>& buckets, std::string* why);

// nginx serving root (a directory) on a free port with `locations` inserted into its server
// block (location blocks, add_header lines, ...). Logs go to prefix/error.log; prefix is
// removed when the peer goes.
std::unique_ptr<Peer> StartNginx(const std::string& prefix, const std::string& root,
                                 const std::string& locations, std::string* why);

// testing/s3rver/scripted_http.py with the routes of routesJson (see the script).
std::unique_ptr<Peer> StartScripted(const std::string& routesJson, std::string* why);

// Stores an object in the s3rver on port with a signed PUT (credentials S3RVER/S3RVER, path
// style); extra headers such as "X-Amz-Meta-Color" or "Content-Type" go along. False with *why
// set on failure.
bool PutObject(int port, const std::string& bucket, const std::string& key,
               const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers, std::string* why);

// The requests the scripted server on port received so far, as JSON text.
std::string ScriptedJournal(int port);

}  // namespace testing_util::s3peers
