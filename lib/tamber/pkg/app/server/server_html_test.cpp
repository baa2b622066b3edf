// HTML replies through the server: templates loaded by LoadHTMLGlob and LoadHTMLFiles render
// values holding HTML's special characters escaped, with the engine's delimiters and functions,
// and with AutoReloadRender a template changed on disk is served at a later request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "lib/base/panic.h"
#include "lib/tamber/internal/testutil/command.h"
#include "lib/tamber/pkg/app/server/server.h"
#include "lib/tamber/pkg/network/standard/transport.h"
#include "testing/eventually.h"

namespace tamber::pkg::app::server {
namespace {

namespace config = common::config;
using Data = std::map<std::string, std::string>;

class HTMLServer {
 public:
  HTMLServer() {
    char tmpl[] = "/tmp/tamber-html-srv-XXXXXX";
    dir_ = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    sock_ = dir_ + "/s.sock";
  }
  ~HTMLServer() {
    if (h_ && h_->IsRunning()) (void)h_->Shutdown(base::Background());
    if (runner_.joinable()) runner_.join();
    std::filesystem::remove_all(dir_);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  Tamber& Make(bool autoReload, bool standard = false) {
    h_ = New(
        {WithNetwork("unix"), WithHostPorts(sock_), {[autoReload, standard](config::Options* o) {
           o->AutoReloadRender = autoReload;
           if (standard) {
             o->TransporterNewer = [](const config::Options& so) {
               return std::shared_ptr<network::Transporter>(network::standard::NewTransporter(so));
             };
           }
         }}});
    h_->GET("/page", {[](const base::Context&, RequestContext& c) {
      c.HTML(200, std::string(c.Query("t")), rtype::Any(Data{{"who", std::string(c.Query("who"))}}));
    }});
    return *h_;
  }
  void Start() {
    runner_ = std::thread([this] { (void)h_->Run(); });
    EXPECT_TRUE(testing_util::Eventually([&] { return h_->IsRunning(); }));
  }
  // The reply's content type line and body.
  std::string Get(const std::string& query) {
    return internal::testutil::CommandOutput("curl -s --max-time 5 -w '|%{content_type}' --unix-socket " + sock_ +
                                             " 'http://x/page?" + query + "'");
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, sock_;
  std::unique_ptr<Tamber> h_;
  std::thread runner_;
};

TEST(ServerHTML, GlobLoadedTemplatesEscapeValues) {
  HTMLServer s;
  s.Write("index.html", "<p>Hello {{who}}</p>");
  s.Write("other.html", "<i><% who %></i> <%#shout%>hey<%/shout%>");
  Tamber& h = s.Make(/*autoReload=*/false);
  h.Delims("<%", "%>");
  h.SetFuncMap({{"shout", [](const std::string& t) { return t + "!"; }}});
  h.LoadHTMLFiles({s.dir() + "/other.html"});
  EXPECT_EQ(h.GetHTMLRender() != nullptr, true);
  // Delimiters and functions apply to templates loaded afterwards.
  s.Start();
  EXPECT_EQ(s.Get("who=%3Cb%3E%26"), "<i>&lt;b&gt;&amp;</i> hey!|text/html; charset=utf-8");
  // A template not in the set fails the reply.
  EXPECT_EQ(s.Get("t=index.html&who=x"), "Internal Server Error|text/plain; charset=utf-8");
}

TEST(ServerHTML, ChangedTemplateIsServedWithAutoReload) {
  HTMLServer s;
  s.Write("index.html", "<p>v1 {{who}}</p>");
  Tamber& h = s.Make(/*autoReload=*/true);
  h.LoadHTMLGlob(s.dir() + "/*.html");
  s.Start();
  EXPECT_EQ(s.Get("t=index.html&who=%3Cscript%3E"), "<p>v1 &lt;script&gt;</p>|text/html; charset=utf-8");
  s.Write("index.html", "<p>v2 {{who}}</p>");
  EXPECT_TRUE(testing_util::Eventually([&] {
    return s.Get("t=index.html&who=%22") == "<p>v2 &quot;</p>|text/html; charset=utf-8";
  }));
}

// A template that includes itself, and a recursive include over deep data, fail their reply
// with a 500; the server goes on serving, on both transports.
TEST(ServerHTML, RecursiveIncludesFailTheReplyNotTheServer) {
  for (bool standard : {false, true}) {
    HTMLServer s;
    s.Write("index.html", "x{{> index.html}}");
    s.Write("tree.html", "[{{#who}}{{> tree.html}}{{/who}}]");
    s.Write("ok.html", "ok {{who}}");
    Tamber& h = s.Make(/*autoReload=*/false, standard);
    h.LoadHTMLGlob(s.dir() + "/*.html");
    s.Start();
    for (int i = 0; i < 3; i++) {
      EXPECT_EQ(s.Get("t=index.html"), "Internal Server Error|text/plain; charset=utf-8")
          << standard;
      // "who" is a string: each level finds it again in the context above, without end.
      EXPECT_EQ(s.Get("t=tree.html&who=a"), "Internal Server Error|text/plain; charset=utf-8")
          << standard;
      EXPECT_EQ(s.Get("t=tree.html"), "[]|text/html; charset=utf-8") << standard;
      EXPECT_EQ(s.Get("t=ok.html&who=y"), "ok y|text/html; charset=utf-8") << standard;
    }
  }
}

TEST(ServerHTML, LoadingWithoutFilesIsFatal) {
  HTMLServer s;
  Tamber& h = s.Make(/*autoReload=*/false);
  EXPECT_THROW(h.LoadHTMLGlob(s.dir() + "/*.none"), base::Panic);
  EXPECT_THROW(h.LoadHTMLFiles({s.dir() + "/missing.html"}), base::Panic);
  EXPECT_EQ(h.GetHTMLRender(), nullptr);
}

}  // namespace
}  // namespace tamber::pkg::app::server
