// Who may talk to the web service, over real HTTP: the Host it is addressed as, the origin of the
// page that calls it, and how long a sign-in code works.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "http_client.hpp"
#include "ids.hpp"
#include "net/listener.hpp"
#include "support.hpp"
#include "web/service.hpp"

namespace quornvale_devservice {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Passed to the service as dev_origin and used again as an expected answer, so both sides have to
// be this exact text.
constexpr const char* kDevOrigin = "http://localhost:1420";

// The web service on a free port with a store of its own.
class WebServer {
 public:
  // The random directory name keeps servers of tests that run at the same time apart. The request
  // handler captures `this`, so the object has to stay where it was built.
  explicit WebServer(std::chrono::milliseconds code_lifetime = 10min)
      : dir_(std::filesystem::temp_directory_path() / ("qv-access-" + ids::random_hex(6))) {
    std::filesystem::create_directories(dir_);
    store_ = std::move(*web::Store::open((dir_ / "service.sqlite3").string()));
    // Built in the constructor body because it keeps a reference to the store, which must exist
    // first. The store is declared before it and therefore also destroyed after it.
    service_.emplace(*store_, web::ServiceSettings{.stt_url = "ws://127.0.0.1:1/v1/listen",
                                                   .stt_engine = "script",
                                                   .dev_origin = kDevOrigin,
                                                   .code_lifetime = code_lifetime});
    // Port 0 lets the system pick a free port; the real one is what comes back.
    port_ = *listener_.serve_http("127.0.0.1", 0, [this](const net::Request& r) { return service_->handle(r); });
  }
  ~WebServer() {
    // Stopped first, because the handler works on the store whose files are deleted next.
    listener_.stop();
    std::filesystem::remove_all(dir_);
  }

  std::uint16_t port() const { return port_; }
  // A host with the port in use: with port 40123, "localhost" becomes "localhost:40123".
  std::string own(std::string_view host) const { return std::string(host) + ":" + std::to_string(port_); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<web::Store> store_;
  std::optional<web::WebService> service_;
  net::Listener listener_;
  std::uint16_t port_ = 0;
};

// Tries each Host on a browser page and on the API, since both have to refuse a foreign name. The
// right name with no port or the next port is refused too, and so is a name that merely begins
// with a loopback one.
TEST(Access, OnlyTheLoopbackNamesWithTheServicePortAreAnswered) {
  WebServer server;
  // A page whose own name was made to point at 127.0.0.1 sends that name.
  const std::vector<std::pair<std::string, bool>> hosts = {
      {server.own("127.0.0.1"), true},
      {server.own("localhost"), true},
      {server.own("[::1]"), true},
      {"127.0.0.1", false},
      {"127.0.0.1:" + std::to_string(server.port() + 1), false},
      {server.own("rebound.example"), false},
      {server.own("localhost.rebound.example"), false},
      {server.own("127.0.0.1.rebound.example"), false},
  };
  for (const auto& [host, answered] : hosts) {
    const auto page = sign_in(server.port(), "ada@example.com", {{"Host", host}});
    EXPECT_EQ(page.status, answered ? 200u : 403u) << host;
    EXPECT_EQ(code_on(page).empty(), !answered) << host;
    const auto me = send(server.port(), {"GET", "/api/quorn/me", {{"Host", host}}});
    // No token is sent, so 401 shows that the request got past the Host check, while 403 shows
    // that it was stopped there.
    EXPECT_EQ(me.status, answered ? 401u : 403u) << host;
  }
  // HTTP/1.0 needs no Host; without one, nothing is answered either.
  std::string raw;
  // Uses a plain socket so that the request holds exactly these bytes and no Host line.
  const int fd = connect_loopback(server.port());
  ASSERT_TRUE(send_all(fd, "GET /quornvale/desktop HTTP/1.0\r\n\r\n") && read_to_end(fd, raw, 20s));
  ::close(fd);
  EXPECT_TRUE(raw.starts_with("HTTP/1.0 403")) << raw.substr(0, 40);
}

// Checks the preflight and the actual answer separately, because a browser sends a simple GET
// without asking first.
TEST(Access, OnlyThePageOriginsPassThePreflightAndReadTheApi) {
  WebServer server;
  const std::vector<std::pair<std::string, bool>> origins = {
      {"quornvale-app://localhost", true},
      {kDevOrigin, true},
      {"http://127.0.0.1:1420", false},  // the development server's origin is the one given, exactly
      {"http://localhost:5173", false},  // another page served from this machine
      {"http://" + server.own("127.0.0.1"), false},
      {"https://evil.example", false},
      {"null", false},
  };
  for (const auto& [origin, allowed] : origins) {
    const auto preflight =
        send(server.port(), {"OPTIONS",
                             "/api/quorn/calls/c1/turn",
                             {{"Origin", origin},
                              {"Access-Control-Request-Method", "POST"},
                              {"Access-Control-Request-Headers", "authorization,content-type"}}});
    EXPECT_EQ(preflight.status, allowed ? 204u : 403u) << origin;
    EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), allowed ? origin : "") << origin;
    const auto me = send(server.port(), {"GET", "/api/quorn/me", {{"Origin", origin}}});
    // The missing token gives 401 for every origin. What differs is the Allow-Origin header,
    // without which a browser keeps the answer from the calling page.
    EXPECT_EQ(me.status, 401u) << origin;
    EXPECT_EQ(me.header("Access-Control-Allow-Origin"), allowed ? origin : "") << origin;
    // Scripts can read a custom response header across origins only when it is listed here.
    EXPECT_EQ(me.header("Access-Control-Expose-Headers"),
              allowed ? "X-Quorn-Objective, X-Quorn-Banner, X-Quorn-Reason" : "")
        << origin;
  }
  // The HTML pages are for people, never for another page to read.
  const auto page = send(server.port(), {"GET", "/quornvale/desktop", {{"Origin", "quornvale-app://localhost"}}});
  EXPECT_EQ(page.status, 200u);
  // Even the app's own origin gets the page without any CORS header, so its script could not read
  // the HTML.
  EXPECT_EQ(page.head.find("Access-Control-"), std::string::npos) << page.head;
}

// Form, plain text and multipart bodies are those a browser posts across origins without a
// preflight, so the refusal has to come from the POST itself.
TEST(Access, ARequestThatChangesSomethingFromAnotherSitesPageIsRefusedWhateverItCarries) {
  WebServer server;
  struct Case {
    std::string origin;
    std::string content_type;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"https://evil.example", "application/x-www-form-urlencoded", 403},
      {"https://evil.example", "text/plain", 403},
      {"https://evil.example", "multipart/form-data; boundary=x", 403},
      {"https://evil.example", "", 403},
      {"null", "application/x-www-form-urlencoded", 403},
      {"http://localhost:5173", "application/x-www-form-urlencoded", 403},
      // The sign-in page posts from the service's own origin; programs send no origin at all.
      {"http://" + server.own("127.0.0.1"), "application/x-www-form-urlencoded", 200},
      {"http://" + server.own("localhost"), "application/x-www-form-urlencoded", 200},
      {"", "application/x-www-form-urlencoded", 200},
  };
  for (const auto& c : cases) {
    const auto page = send(server.port(), {"POST",
                                           "/quornvale/desktop",
                                           {{"Origin", c.origin}, {"Content-Type", c.content_type}},
                                           "email=ada%40example.com"});
    EXPECT_EQ(page.status, c.status) << c.origin << " " << c.content_type;
    // A refused request must not show a sign-in code either; the status alone would not prove
    // that.
    EXPECT_EQ(code_on(page).empty(), c.status != 200) << c.origin << " " << c.content_type;
  }

  // Nor may another site's page use a token it got hold of.
  const auto token = signed_in(server.port(), "ada@example.com");
  // With an empty token the refusal below would say nothing about a valid one.
  ASSERT_FALSE(token.empty());
  const auto deal = send(server.port(), {"POST",
                                         "/api/quorn/deals",
                                         {{"Origin", "https://evil.example"},
                                          {"Authorization", "Bearer " + token},
                                          {"Content-Type", "text/plain"}},
                                         R"({"name":"Planted"})"});
  EXPECT_EQ(deal.status, 403u);
  // Asks again with the same token but without the foreign origin: the token works, and the
  // refused request stored no deal.
  EXPECT_TRUE(api(server.port(), "GET", "/api/quorn/deals", token)["deals"].empty());
}

// Covers both ways a code ends: by age, with a lifetime of 300 ms and a wait of 600 ms, and by a
// newer code for the same account.
TEST(Access, ASignInCodeEndsAfterItsLifetimeOrWhenANewerOneIsMade) {
  WebServer server(300ms);
  const auto expired = code_on(sign_in(server.port(), "ada@example.com"));
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(token_for(server.port(), expired), "");

  const auto older = code_on(sign_in(server.port(), "bob@example.com"));
  // This code and the next must be redeemed within 300 ms of being made, so a slow step added in
  // between would make the test fail.
  const auto newer = code_on(sign_in(server.port(), "bob@example.com"));
  // A code for another account, made last, shows that bob's newer code is not ended by it and that
  // only codes of the same account replace each other.
  const auto someone_else = code_on(sign_in(server.port(), "cy@example.com"));
  // An empty code would yield no token anyway, and the next check would pass for the wrong reason.
  ASSERT_FALSE(older.empty());
  EXPECT_EQ(token_for(server.port(), older), "");
  EXPECT_NE(token_for(server.port(), newer), "");
  EXPECT_NE(token_for(server.port(), someone_else), "");
}

// A call's id is the address of its summary page, so whoever reads it in a log could open that
// page.
TEST(Access, CallIdsStayOutOfTheLogAtItsUsualLevel) {
  WebServer server;
  quornvale_core::testing::LogRecorder log;
  const auto token = signed_in(server.port(), "ada@example.com");
  const auto call = new_call(server.port(), token);
  const auto ended = api(server.port(), "POST", "/api/quorn/calls/" + call + "/end", token,
                         {{"transcript", nlohmann::json::array()}, {"state", nlohmann::json::object()}});
  // Makes sure the call really was created and ended, so that the log covers those steps.
  ASSERT_EQ(ended["status"], 200);
  // Looks at info, warn and err only; finer levels are not checked.
  for (const auto level : {spdlog::level::info, spdlog::level::warn, spdlog::level::err}) {
    for (const auto& message : log.messages("quornvale_devservice::web", level)) {
      EXPECT_EQ(message.find(call), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quornvale_devservice
