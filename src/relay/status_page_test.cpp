// The status page over a real server: its sentence, and the CORS answers that only
// allowed origins get.
#include "relay/status_page.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "core/eintr.h"
#include "net/http_server.h"
#include "net/listener.h"
#include "support/loopback_tcp.h"

namespace zel {
namespace {

// Each test runs its own server on a loopback port the system picks (":0"), serving serveStatus on
// a thread; TearDown closes the server so that thread can be joined.
class StatusPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fd = listenTCP("127.0.0.1:0");
    ASSERT_TRUE(fd.ok()) << fd.error().message();
    address_ = boundAddress(*fd);
    serving_ = std::thread([this, fd = *fd] { server_.serve(fd); });
  }
  void TearDown() override {
    server_.close();
    serving_.join();
  }

  // Sends one request head (ending the connection after it) and returns the answer
  // with its Date line removed.
  std::string ask(const std::string& head) {
    // A failed dial is only recorded by EXPECT_GE, so the send and recv that follow still run on
    // the bad descriptor and fail there.
    int c = testkit::dialTCP(address_);
    EXPECT_GE(c, 0);
    std::string req = head + "Connection: close\r\n\r\n";
    EXPECT_EQ(retryEintr([&] { return ::send(c, req.data(), req.size(), 0); }), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[4096];
    // Reads until the server closes, which the Connection: close header asks for, so end of stream
    // marks the end of the answer.
    for (ssize_t n; (n = retryEintr([&] { return ::recv(c, buf, sizeof buf, 0); })) > 0;) got.append(buf, n);
    ::close(c);
    // The Date line changes between runs, so it is removed to let answers be compared byte for
    // byte.
    return std::regex_replace(got, std::regex("Date: [^\r]*\r\n"), "");
  }

  HttpServer server_{[](ResponseWriter& w, const HttpRequest& r) { serveStatus(w, r); }};
  std::thread serving_;
  std::string address_;
};

// Content-Length 40 is the status sentence with its trailing newline: 39 characters and "\n".
const std::string kPlain =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n\r\n"
    "ZEL Overlay Connector 1.3.0 is running.\n";

TEST_F(StatusPageTest, AnswersWithoutCorsUnlessTheOriginIsAllowed) {
  struct Case {
    const char* name;
    std::string head;
  } cases[] = {
      {"GET", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"POST", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n"},
      {"disallowed origin", "GET / HTTP/1.1\r\nHost: x\r\nOrigin: https://evil.example\r\n"},
      {"disallowed preflight",
       "OPTIONS / HTTP/1.1\r\nHost: x\r\nOrigin: https://evil.example\r\nAccess-Control-Request-Method: GET\r\n"},
      {"origin null", "OPTIONS / HTTP/1.1\r\nHost: x\r\nOrigin: null\r\nAccess-Control-Request-Method: GET\r\n"},
  };
  // Each case must get exactly the plain answer: no Origin with GET or POST, a disallowed origin,
  // a disallowed preflight, and Origin "null", which this test expects originAllowed to reject.
  for (const auto& c : cases) EXPECT_EQ(ask(c.head), kPlain) << c.name;
}

TEST_F(StatusPageTest, AllowedOriginMayReadIt) {
  // The origin is echoed back exactly as sent, with its upper case and trailing slash, and the
  // test expects this form to be allowed.
  EXPECT_EQ(ask("GET / HTTP/1.1\r\nHost: x\r\nOrigin: HTTP://LocalHost:8080/\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Access-Control-Allow-Origin: HTTP://LocalHost:8080/\r\nVary: Origin\r\nContent-Length: 40\r\n\r\n"
            "ZEL Overlay Connector 1.3.0 is running.\n");
}

TEST_F(StatusPageTest, PreflightFromAllowedOrigin) {
  const std::string head =
      "OPTIONS / HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:5173\r\nAccess-Control-Request-Method: GET\r\n";
  const std::string common =
      "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:5173\r\n"
      "Access-Control-Allow-Methods: GET\r\nAccess-Control-Max-Age: 600\r\n";
  // A 204 preflight has no Content-Length; the private-network header appears only when asked for,
  // between Max-Age and Vary as servePreflight sets them.
  EXPECT_EQ(ask(head), common + "Vary: Origin\r\n\r\n");
  EXPECT_EQ(ask(head + "Access-Control-Request-Private-Network: true\r\n"),
            common + "Access-Control-Allow-Private-Network: true\r\nVary: Origin\r\n\r\n");
}

}  // namespace
}  // namespace zel
