// The engine's binder and validator: its set-up from the options, the request context's
// binding family, and a loopback server binding uploads, query lists, JSON bodies and
// validation failures sent by curl.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/base/panic.h"
#include "lib/rtype/record.h"
#include "lib/tamber/internal/testutil/mem_reader.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/protocol/http1/req/body.h"
#include "lib/tamber/pkg/protocol/http1/req/header.h"
#include "lib/tamber/pkg/route/engine.h"
#include "testing/eventually.h"
#include "testing/free_port.h"

namespace enginebind {
// The fields draw on different parts of one request: F on multipart files, A and Age on the query,
// Name on the query or the JSON body. One handler can therefore show how the sources combine.
struct Upload {
  std::vector<tamber::internal::multipart::FileHeader> F;
  std::vector<int64_t> A;
  std::string Name;
  int64_t Age = 0;
};
// Name has two sources, and the loopback test expects the query to win over the JSON body. Age
// must be above 0, so each request meant to succeed carries a positive age.
RTYPE_RECORD(Upload, RTYPE_FIELD(F, R"(form:"f")"), RTYPE_FIELD(A, R"(query:"a")"),
             RTYPE_FIELD(Name, R"(json:"name" query:"name")"), RTYPE_FIELD(Age, R"(query:"age" vd:"$>0")"));
struct Form {
  std::string K;
};
// K has a form tag only. A JSON body therefore reaches it by the declared name "K", while a form
// body uses "k".
RTYPE_RECORD(Form, RTYPE_FIELD(K, R"(form:"k")"));
}  // namespace enginebind

namespace tamber::pkg::route {
namespace {

namespace binding = app::server::binding;
namespace config = common::config;

// Gives "" when f returns normally, so a panic that fails to come shows up as a text mismatch.
// Only base::Panic is caught; another exception fails the test by itself.
std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const base::Panic& p) {
    return p.what();
  }
  return "";
}

TEST(EngineBinding, SetUpFromOptions) {
  // Returns a callable instead of building the engine at once, so that the panic is raised inside
  // panicText's try block.
  auto withOpt = [](std::function<void(config::Options*)> f) {
    return [f] { NewEngine(config::NewOptions({config::Option{f}})); };
  };
  // Each of these options holds an int where the engine expects a binding type. They are set one
  // at a time so that each message can be tied to its option.
  EXPECT_EQ(panicText(withOpt([](config::Options* o) { o->CustomValidator = 1; })),
            "customized validator does not implement binding.StructValidator");
  EXPECT_EQ(panicText(withOpt([](config::Options* o) { o->ValidateConfig = 1; })),
            "opt.ValidateConfig is not the '*binding.ValidateConfig' type");
  EXPECT_EQ(panicText(withOpt([](config::Options* o) { o->CustomBinder = 1; })),
            "customized binder can not implement binding.Binder");
  EXPECT_EQ(panicText(withOpt([](config::Options* o) { o->BindConfig = 1; })),
            "opt.BindConfig is not the '*binding.BindConfig' type");

  // A validation configuration of the engine's own replaces the validator a BindConfig holds.
  auto bc = binding::NewBindConfig();
  auto vc = binding::NewValidateConfig();
  vc->ValidateTag = "check";
  NewEngine(config::NewOptions({config::Option{[&](config::Options* o) {
    o->BindConfig = bc;
    o->ValidateConfig = vc;
  }}}));
  // Read through the test's own handle: the engine changes the BindConfig it was given, not a
  // private copy.
  EXPECT_EQ(bc->Validator->ValidateTag(), "check");
}

// A context whose request was read from raw bytes.
struct WireContext {
  explicit WireContext(std::string raw) : r(std::move(raw)) {
    // The header has to be read first, since its Content-Length tells how many body bytes follow
    // in r.
    EXPECT_FALSE(protocol::http1::req::ReadHeader(ctx.Request.Header, r));
    EXPECT_FALSE(protocol::http1::req::ReadLimitBody(ctx.Request, r, 1 << 20, false, false));
  }
  ::tamber::internal::testutil::MemReader r;
  app::RequestContext ctx;
};

// The second case shows that the media type matches in any letter case and with parameters after
// it. The failing cases also check that K stays empty.
TEST(EngineBinding, ContextChoosesByContentType) {
  struct Case {
    std::string raw, want, k;
  };
  // GET binds the query, where a field without a query tag goes by its declared name.
  for (const Case& c : std::vector<Case>{
           {"GET /?K=q&k=no HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"K\":\"j\"}",
            "<nil>", "q"},
           {"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: Application/JSON; charset=utf-8\r\nContent-Length: 9\r\n\r\n{\"K\":\"j\"}",
            "<nil>", "j"},
           {"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nk=f",
            "<nil>", "f"},
           {"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 1\r\n\r\nx",
            "unsupported bind content-type for 'text/plain'", ""},
           {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx", "unsupported bind content-type for ''", ""},
           {"POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n",
            "missing form body", ""},
       }) {
    // A new context and a new Form for each case, so no value bound earlier can pass for a result.
    WireContext w(c.raw);
    enginebind::Form f;
    base::Error err = w.ctx.BindByContentType(&f);
    EXPECT_EQ(err ? err.Message() : "<nil>", c.want) << c.raw;
    EXPECT_EQ(f.K, c.k) << c.raw;
  }
}

// Standard error is merged into the output, so a shell or curl complaint appears in the failed
// comparison.
std::string run(const std::string& cmd) {
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(EngineBinding, LoopbackServerThroughCurl) {
  // The process id keeps test processes running at the same time out of each other's files.
  std::string dir = std::filesystem::temp_directory_path() / ("tamber_bind_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/x.txt") << "xx";
  std::ofstream(dir + "/y.txt") << "yyy";
  std::string addr = "127.0.0.1:" + std::to_string(testing_util::FreePort());
  auto h = app::server::New({app::server::WithHostPorts(addr)});
  h->POST("/upload", {[](const base::Context&, app::RequestContext& c) {
    enginebind::Upload u;
    if (base::Error err = c.BindAndValidate(&u)) {
      c.String(400, "%s", err.Message());
      return;
    }
    std::string files;
    // A two-byte x.txt is listed as "x.txt(2)", which checks both the name and the size of each
    // part.
    for (const auto& f : u.F) files += f.Filename + "(" + std::to_string(f.Size) + ")";
    c.String(200, "files=%s a=%v name=%s", files, u.A, u.Name);
  }});
  // Run blocks while the server serves, so it gets its own thread, which ends after Shutdown.
  std::thread runner([&] { (void)h->Run(); });
  ASSERT_TRUE(testing_util::Eventually([&] { return h->IsRunning(); }));
  // The -w format appends a space and the status code to the body. This string shares its name
  // with the namespace, yet base::Background() below still compiles because lookup before ::
  // ignores variables.
  std::string base = "curl -s --max-time 5 -w ' %{http_code}' ";
  // The single quote opened here is closed by each call after its query; without it the shell
  // would take & as a command separator.
  std::string url = "'http://" + addr + "/upload";
  // Both parts are named f and become two entries of F in the order sent, just as the repeated a
  // gives [1 2].
  EXPECT_EQ(run(base + "-F f=@" + dir + "/x.txt -F f=@" + dir + "/y.txt " + url + "?a=1&a=2&age=3'"),
            "files=x.txt(2)y.txt(3) a=[1 2] name= 200");
  EXPECT_EQ(run(base + "-H 'Content-Type: application/json' -d '{\"name\":\"body\"}' " + url + "?name=query&age=1'"),
            "files= a=[] name=query 200");
  EXPECT_EQ(run(base + "-H 'Content-Type: application/json' -d '{\"name\":\"body\"}' " + url + "?age=1'"),
            "files= a=[] name=body 200");
  // With no body to send, curl would default to GET, hence -X POST. The 0 decodes properly and is
  // then turned down by the "$>0" rule.
  EXPECT_EQ(run(base + url + "?age=0' -X POST"), "invalid parameter: Age 400");
  // Here decoding itself fails, so the reply carries the parse error instead of the validator's
  // message.
  EXPECT_EQ(run(base + url + "?age=x' -X POST"),
            "unable to decode 'x' as int64: strconv.ParseInt: parsing \"x\": invalid syntax 400");
  (void)h->Shutdown(base::Background());
  runner.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tamber::pkg::route
