// Tests for HttpServer over real loopback sockets: exact response bytes, keep-alive,
// request bodies, malformed and oversize heads, the head time limit, the take-over
// (and the bytes behind a head), close(), the descriptor reserve, and accepting after
// running out of descriptors.
#include "net/http_server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include "core/descriptor_reserve.h"
#include "core/eintr.h"
#include "net/listener.h"
#include "support/loopback_tcp.h"

namespace zel {
namespace {

using namespace std::chrono_literals;

constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
constexpr char kHeaderTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n431 Request Header Fields Too Large";

// Replaces the Date line, which changes every second, by "Date: *".
std::string maskDate(const std::string& response) {
  static const std::regex date(
      "Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
      "[0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\n");
  return std::regex_replace(response, date, "Date: *\r\n");
}

bool eventually(const std::function<bool()>& done) {
  for (auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(5ms)) {
    if (done()) return true;
  }
  return done();
}

// The client side of one connection. Every read gives up after 10 seconds.
class Client {
 public:
  explicit Client(int fd) : conn_(std::make_shared<Conn>(fd)), reader_(conn_, 1 << 16) {
    conn_->setDeadline(Clock::now() + 10s);
  }

  void send(std::string_view bytes) { EXPECT_FALSE(conn_->write(bytes.data(), bytes.size())); }

  // One response: the head and a body of Content-Length bytes (none for HEAD).
  std::string response(bool toHead = false) {
    for (;;) {
      std::string_view in = reader_.buffered();
      size_t end = in.find("\r\n\r\n");
      if (end != std::string_view::npos) {
        size_t size = end + 4 + (toHead ? 0 : contentLength(in.substr(0, end + 2)));
        if (in.size() >= size) {
          std::string out(in.substr(0, size));
          reader_.consume(size);
          return out;
        }
      }
      if (Error err = reader_.fill()) return std::string(in) + "<" + err.message() + ">";
    }
  }

  // Everything until the server ends the stream, then "<EOF>" (or the error).
  std::string rest() {
    std::string out(reader_.buffered());
    reader_.consume(out.size());
    char buf[4096];
    for (;;) {
      auto got = conn_->read(buf, sizeof buf);
      if (!got) return out + "<" + got.error().message() + ">";
      out.append(buf, *got);
    }
  }

  Conn& conn() { return *conn_; }

 private:
  static size_t contentLength(std::string_view head) {
    size_t at = head.find("\r\nContent-Length: ");
    return at == std::string_view::npos ? 0 : std::stoul(std::string(head.substr(at + 18)));
  }

  std::shared_ptr<Conn> conn_;
  BufReader reader_;
};

// Routes of the handler that most tests use.
void demoHandler(ResponseWriter& w, const HttpRequest& req) {
  if (req.path == "/hi") {
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.write(200, "hi\n");
  } else if (req.path == "/missing") {
    w.error(404, "404 page not found");
  } else if (req.path == "/odd") {
    w.setHeader("X-Note", "a\r\nInjected: yes");
    w.write(799, "");
  } else if (req.path == "/no-content") {
    w.write(204, "dropped");
  } else if (req.path == "/echo") {
    w.write(200, req.method + " " + req.path + " q=" + req.query("q") + " h=" + req.header("x-test"));
  } else if (req.path == "/throw") {
    throw std::runtime_error("handler failed");
  }
  // Any other path: nothing written.
}

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.headerTimeout = 1s;
    options_.maxHeaderBytes = 1024;
    options_.maxBodyBytes = 4096;
  }

  void TearDown() override {
    if (!server_ || !serving_.valid()) return;
    server_->close();
    Error err = serving_.get();
    EXPECT_TRUE(err.is(Errc::closed)) << err.message();
    server_.reset();
  }

  void start(HttpHandler handler = demoHandler) {
    auto fd = listenTCP("127.0.0.1:0");
    ASSERT_TRUE(fd) << fd.error().message();
    address_ = boundAddress(*fd);
    server_ = std::make_unique<HttpServer>(std::move(handler), options_);
    serving_ = std::async(std::launch::async, [this, fd = *fd] { return server_->serve(fd); });
  }

  std::unique_ptr<Client> dial() {
    int fd = testkit::dialTCP(address_);
    EXPECT_GE(fd, 0);
    return std::make_unique<Client>(fd);
  }

  // One request on a new connection; the whole reply up to the end of the stream.
  std::string exchangeUntilClose(std::string_view request) {
    auto c = dial();
    c->send(request);
    return c->rest();
  }

  HttpServerOptions options_;
  std::string address_;
  std::unique_ptr<HttpServer> server_;
  std::future<Error> serving_;
};

TEST_F(HttpServerTest, ResponsesHaveExactBytes) {
  start();
  struct Case {
    const char* request;
    const char* response;
  } cases[] = {
      {"GET /hi HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\nContent-Length: 3\r\n\r\n"
       "hi\n"},
      {"HEAD /hi HTTP/1.1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nDate: *\r\nContent-Length: 3\r\n"
       "\r\n"},
      {"GET /missing HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "X-Content-Type-Options: nosniff\r\nDate: *\r\nContent-Length: 19\r\n\r\n404 page not found\n"},
      {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
      {"GET /no-content HTTP/1.1\r\n\r\n", "HTTP/1.1 204 No Content\r\nDate: *\r\n\r\n"},
      {"GET /odd HTTP/1.1\r\n\r\n",
       "HTTP/1.1 799 status code 799\r\nX-Note: a  Injected: yes\r\nDate: *\r\nContent-Length: 0\r\n\r\n"},
      {"POST /echo?q=a+b%21 HTTP/1.1\r\nx-TEST:  v1 \r\nX-Test: v2\r\n\r\n",
       "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 22\r\n\r\nPOST /echo q=a b! h=v1"},
  };
  for (const auto& c : cases) {
    auto client = dial();
    client->send(c.request);
    bool toHead = std::string_view(c.request).starts_with("HEAD");
    EXPECT_EQ(maskDate(client->response(toHead)), c.response) << c.request;
  }
}

TEST_F(HttpServerTest, KeepAliveServesRequestsInOrder) {
  start();
  auto c = dial();
  c->send("GET /echo?q=1 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(maskDate(c->response()),
            "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 16\r\n\r\nGET /echo q=1 h=");
  c->send("GET /echo?q=2 HTTP/1.1\r\n\r\n");
  EXPECT_NE(c->response().find("q=2"), std::string::npos);
  // Pipelined: two heads in one packet, answered in order.
  c->send("GET /echo?q=3 HTTP/1.1\r\n\r\nGET /echo?q=4 HTTP/1.1\r\n\r\n");
  EXPECT_NE(c->response().find("q=3"), std::string::npos);
  EXPECT_NE(c->response().find("q=4"), std::string::npos);
}

TEST_F(HttpServerTest, ConnectionEndsOrStaysAsTheClientAsks) {
  start();
  struct Case {
    const char* request;
    bool staysOpen;
  } cases[] = {
      {"GET /hi HTTP/1.1\r\nConnection: close\r\n\r\n", false},
      {"GET /hi HTTP/1.0\r\n\r\n", false},
      {"GET /hi HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {"GET /hi HTTP/1.1\r\n\r\n", true},
  };
  for (const auto& c : cases) {
    auto client = dial();
    client->send(c.request);
    std::string first = client->response();
    EXPECT_NE(first.find("\r\n\r\nhi\n"), std::string::npos) << c.request;
    EXPECT_EQ(first.find("Connection:"), std::string::npos) << c.request;
    if (c.staysOpen) {
      client->send("GET /echo?q=again HTTP/1.1\r\n\r\n");
      EXPECT_NE(client->response().find("q=again"), std::string::npos) << c.request;
    } else {
      EXPECT_EQ(client->rest(), "<EOF>") << c.request;
    }
  }
}

TEST_F(HttpServerTest, SmallRequestBodiesAreDroppedAndKeepAliveGoesOn) {
  start();
  struct Case {
    const char* name;
    const char* request;  // a request with a body, then a second request
  } cases[] = {
      {"content-length",
       "POST /echo?q=1 HTTP/1.1\r\nContent-Length: 27\r\n\r\nGET /echo?q=body HTTP/1.1\r\n"
       "GET /echo?q=2 HTTP/1.1\r\n\r\n"},
      {"chunked",
       "POST /echo?q=1 HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nGET /\r\n3;x=y\r\nabc\r\n0\r\n\r\nGET /echo?q=2 HTTP/1.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    auto client = dial();
    client->send(c.request);
    EXPECT_NE(client->response().find("POST /echo q=1"), std::string::npos) << c.name;
    EXPECT_NE(client->response().find("GET /echo q=2"), std::string::npos) << c.name;
  }
  // A body sent in pieces after the answer to its head.
  auto client = dial();
  client->send("POST /hi HTTP/1.1\r\nContent-Length: 4000\r\n\r\n");
  EXPECT_NE(client->response().find("hi\n"), std::string::npos);
  client->send(std::string(2000, 'x'));
  client->send(std::string(2000, 'y') + "GET /echo?q=after HTTP/1.1\r\n\r\n");
  EXPECT_NE(client->response().find("q=after"), std::string::npos);
}

TEST_F(HttpServerTest, UnreadBodiesEndTheConnectionAfterTheAnswer) {
  start();
  const char* requests[] = {
      "POST /hi HTTP/1.1\r\nContent-Length: 100000\r\n\r\nxxxx",
      "POST /hi HTTP/1.1\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n",
  };
  for (const char* request : requests) {
    std::string reply = maskDate(exchangeUntilClose(request));
    EXPECT_EQ(reply,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
              "Date: *\r\nContent-Length: 3\r\n\r\nhi\n<EOF>")
        << request;
  }
  // A chunked body found too large while it is dropped: the connection just ends.
  auto client = dial();
  client->send("POST /hi HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_NE(client->response().find("hi\n"), std::string::npos);
  client->send("1388\r\n" + std::string(5000, 'z') + "\r\n");
  EXPECT_EQ(client->rest(), "<EOF>");
}

TEST_F(HttpServerTest, MalformedHeadsGetBadRequest) {
  start();
  const std::string requests[] = {
      "garbage\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "GET /%zz HTTP/1.1\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
      "GET /hi HTTP/1.1\r\n\r\nBAD\r\n\r\n",  // the second request is the bad one
  };
  for (const auto& request : requests) {
    std::string reply = exchangeUntilClose(request);
    size_t at = reply.find(kBadRequest);
    EXPECT_NE(at, std::string::npos) << request;
    if (at != std::string::npos) {
      EXPECT_EQ(reply.substr(at), std::string(kBadRequest) + "<EOF>") << request;
    }
  }
  // The server goes on serving.
  auto c = dial();
  c->send("GET /hi HTTP/1.1\r\n\r\n");
  EXPECT_NE(c->response().find("hi\n"), std::string::npos);
}

TEST_F(HttpServerTest, OversizeHeadsGetHeaderTooLarge) {
  start();
  std::string fits = "GET /hi HTTP/1.1\r\nX-Pad: " + std::string(900, 'p') + "\r\n\r\n";
  auto c = dial();
  c->send(fits);
  EXPECT_NE(c->response().find("hi\n"), std::string::npos);

  for (size_t pad : {1200u, 5000u}) {
    std::string request = "GET /hi HTTP/1.1\r\nX-Pad: " + std::string(pad, 'p') + "\r\n\r\n";
    EXPECT_EQ(exchangeUntilClose(request), std::string(kHeaderTooLarge) + "<EOF>") << pad;
  }
  // Without a line end anywhere.
  EXPECT_EQ(exchangeUntilClose("GET /" + std::string(2000, 'a')), std::string(kHeaderTooLarge) + "<EOF>");

  // Many short lines, each piece under the bound and the whole over it: the lines of
  // the first piece are taken before the second arrives, and still count.
  std::string lines;
  for (int i = 0; i < 60; ++i) lines += "X-Line-" + std::to_string(100 + i) + ": " + std::string(10, 'v') + "\r\n";
  for (std::string_view tail : {"\r\n", ""}) {
    auto c = dial();
    c->send("GET /hi HTTP/1.1\r\n" + lines.substr(0, lines.size() / 2));
    std::this_thread::sleep_for(50ms);
    c->send(lines.substr(lines.size() / 2) + std::string(tail));
    EXPECT_EQ(c->rest(), std::string(kHeaderTooLarge) + "<EOF>") << "end of head sent: " << !tail.empty();
  }
}

TEST_F(HttpServerTest, SlowClientsAreDroppedWhileOthersAreServed) {
  start();
  auto slow = dial();
  slow->send("GET /hi HTT");
  std::atomic<bool> slowEnded{false};
  auto slowReply = std::async(std::launch::async, [&] {
    std::string r = slow->rest();
    slowEnded = true;
    return r;
  });

  auto quick = dial();
  quick->send("GET /hi HTTP/1.1\r\n\r\n");
  EXPECT_NE(quick->response().find("hi\n"), std::string::npos);
  EXPECT_FALSE(slowEnded.load());  // served while the slow head was still pending

  EXPECT_EQ(slowReply.get(), "<EOF>");  // dropped without an answer
  // The limit also ends a connection that stays idle after an answer.
  EXPECT_EQ(quick->rest(), "<EOF>");
}

TEST_F(HttpServerTest, TakeOverDeliversEveryByteBehindTheHead) {
  // Echoes back the n bytes that follow the head, then closes.
  start([](ResponseWriter& w, const HttpRequest& req) {
    auto t = w.takeOver();
    ASSERT_TRUE(t);
    std::string bytes(std::stoul(req.query("n")), '\0');
    Error err = t->reader->readFull(bytes.data(), bytes.size());
    t->writer->write(err ? "error: " + err.message() : "got:" + bytes);
    EXPECT_FALSE(t->writer->flush());
    t->conn->close();
  });
  struct Case {
    const char* name;
    std::string first;  // sent with the head, in the same packet
    std::string later;  // sent after a pause
  } cases[] = {
      {"with the head", "abcdef", ""},
      {"later", "", "abcdef"},
      {"both", "abc", "def"},
      {"a pipelined head", "GET /next HTTP/1.1\r\n\r\n", "tail"},
  };
  for (const auto& c : cases) {
    std::string behind = c.first + c.later;
    auto client = dial();
    client->send("GET /take?n=" + std::to_string(behind.size()) + " HTTP/1.1\r\nUpgrade: websocket\r\n\r\n" +
                 c.first);
    if (!c.later.empty()) {
      std::this_thread::sleep_for(20ms);
      client->send(c.later);
    }
    EXPECT_EQ(client->rest(), "got:" + behind + "<EOF>") << c.name;
  }
}

TEST_F(HttpServerTest, TakeOverRules) {
  std::vector<std::string> outcomes;  // written by the connection's thread only
  std::promise<void> done;
  start([&](ResponseWriter& w, const HttpRequest& req) {
    auto note = [&outcomes](const Error& err) { outcomes.push_back(err ? err.message() : "ok"); };
    auto noteTakeOver = [&] {
      auto t = w.takeOver();
      note(t ? Error() : t.error());
      if (t) t->conn->close();
    };
    if (req.path == "/after-write") {
      note(w.write(200, "x"));
      noteTakeOver();
    } else {
      noteTakeOver();
      noteTakeOver();
      note(w.write(200, "x"));
      note(w.error(500, "x"));
      done.set_value();
    }
  });
  auto a = dial();
  a->send("GET /after-write HTTP/1.1\r\n\r\nGET /last HTTP/1.1\r\n\r\n");
  done.get_future().wait();
  const std::string taken = "connection has been taken over";
  const std::vector<std::string> want = {"ok", taken, "ok", taken, taken, taken};
  EXPECT_EQ(outcomes, want);
  EXPECT_EQ(maskDate(a->rest()), "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Length: 1\r\n\r\nx<EOF>");
}

// A second serve() while the first runs is refused, and leaves no descriptor open.
TEST_F(HttpServerTest, ServingTwiceAtOnceIsRefused) {
  start();
  auto c = dial();
  c->send("GET /hi HTTP/1.1\r\n\r\n");
  c->response();  // answered: the first serve() runs
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
  };
  auto fd = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd);
  const auto before = openDescriptors();
  Error err = server_->serve(*fd);
  EXPECT_EQ(err.message(), "http: server is already serving");
  EXPECT_EQ(openDescriptors(), before - 1);  // only the socket it was given has gone
}

TEST_F(HttpServerTest, CloseWakesServeAndEndsConnections) {
  start();
  auto idle = dial();
  auto talked = dial();
  talked->send("GET /hi HTTP/1.1\r\n\r\n");
  talked->response();
  ASSERT_TRUE(eventually([&] { return server_->activeConnections() == 2; }));

  server_->close();
  EXPECT_EQ(serving_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(serving_.get().is(Errc::closed));
  EXPECT_EQ(idle->rest(), "<EOF>");
  EXPECT_EQ(talked->rest(), "<EOF>");
  EXPECT_TRUE(eventually([&] { return server_->activeConnections() == 0; }));
  EXPECT_LT(testkit::dialTCP(address_), 0);  // the listening socket is gone

  // Serving again after close() ends at once.
  auto fd = listenTCP("127.0.0.1:0");
  ASSERT_TRUE(fd);
  EXPECT_TRUE(server_->serve(*fd).is(Errc::closed));
  server_.reset();
}

// close() may come again while serve() is ending, as the menu bar's way out does; the
// wake-up it writes must never reach a pipe whose reading end is already gone, which
// would raise SIGPIPE and end this process.
TEST_F(HttpServerTest, CloseAgainWhileServeEndsRaisesNoSignal) {
  for (int round = 0; round < 2000; ++round) {
    start();
    while (serving_.wait_for(0s) != std::future_status::ready) server_->close();
    EXPECT_TRUE(serving_.get().is(Errc::closed));
    server_->close();
    server_.reset();
  }
}

TEST_F(HttpServerTest, TakenOverConnectionsOutliveClose) {
  std::promise<void> takenOver;
  std::promise<void> resume;
  auto resumed = resume.get_future().share();
  start([&](ResponseWriter& w, const HttpRequest&) {
    auto t = w.takeOver();
    ASSERT_TRUE(t);
    takenOver.set_value();
    resumed.wait();
    char buf[4];
    EXPECT_FALSE(t->reader->readFull(buf, 4));
    t->writer->write("pong:" + std::string(buf, 4));
    EXPECT_FALSE(t->writer->flush());
    t->conn->close();
  });
  auto c = dial();
  c->send("GET /relay HTTP/1.1\r\n\r\n");
  takenOver.get_future().wait();

  server_->close();
  EXPECT_TRUE(serving_.get().is(Errc::closed));
  EXPECT_EQ(server_->activeConnections(), 1u);  // its thread still runs the handler
  c->send("ping");
  resume.set_value();
  EXPECT_EQ(c->rest(), "pong:ping<EOF>");
  server_.reset();  // waits for the handler's thread
}

// A handler may keep a taken-over connection after its thread is done: the
// connection's descriptor stays claimed until the connection itself goes.
TEST_F(HttpServerTest, TakenOverConnectionKeptPastItsThreadStaysClaimed) {
  std::promise<TakenOver> kept;
  start([&](ResponseWriter& w, const HttpRequest&) {
    auto t = w.takeOver();
    ASSERT_TRUE(t);
    kept.set_value(std::move(*t));
  });
  const size_t before = DescriptorClaim::held();
  auto c = dial();
  c->send("GET /keep HTTP/1.1\r\n\r\n");
  TakenOver t = kept.get_future().get();
  ASSERT_TRUE(eventually([&] { return server_->activeConnections() == 0; }));
  EXPECT_EQ(DescriptorClaim::held(), before + 1);
  t.writer->write("still here");
  EXPECT_FALSE(t.writer->flush());
  t = TakenOver{};
  EXPECT_EQ(DescriptorClaim::held(), before);
  EXPECT_EQ(c->rest(), "still here<EOF>");
}

TEST_F(HttpServerTest, AFailingHandlerEndsOnlyItsConnection) {
  start();
  EXPECT_EQ(exchangeUntilClose("GET /throw HTTP/1.1\r\n\r\n"), "<EOF>");
  auto c = dial();
  c->send("GET /hi HTTP/1.1\r\n\r\n");
  EXPECT_NE(c->response().find("hi\n"), std::string::npos);
}

TEST_F(HttpServerTest, ConnectionThatWouldUseTheDescriptorReserveIsClosedAtOnce) {
  start();
  auto first = dial();
  first->send("GET /hi HTTP/1.1\r\n\r\n");
  ASSERT_NE(first->response().find("hi\n"), std::string::npos);
  {
    // Connections across the process now hold every descriptor of their share.
    DescriptorClaim others =
        DescriptorClaim::take(descriptorLimitNow() - kDescriptorReserve - DescriptorClaim::held());
    ASSERT_TRUE(others);
    EXPECT_EQ(dial()->rest(), "<EOF>");
    first->send("GET /hi HTTP/1.1\r\n\r\n");  // connections already held go on
    EXPECT_NE(first->response().find("hi\n"), std::string::npos);
  }
  auto later = dial();
  later->send("GET /hi HTTP/1.1\r\n\r\n");
  EXPECT_NE(later->response().find("hi\n"), std::string::npos);
}

TEST_F(HttpServerTest, AcceptGoesOnAfterRunningOutOfDescriptors) {
  start();
  auto first = dial();  // serve() is past its own set-up once this is answered
  first->send("GET /hi HTTP/1.1\r\n\r\n");
  ASSERT_NE(first->response().find("hi\n"), std::string::npos);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> spare;
  for (int d; (d = ::dup(fd)) >= 0;) spare.push_back(d);
  int dupErr = errno;

  // The connection completes in the kernel, but accepting it fails for lack of a
  // descriptor until some are free again.
  sockaddr_in sa = testkit::socketAddress(address_);
  int connected = connectRetry(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  std::this_thread::sleep_for(50ms);
  bool stillServing = serving_.wait_for(0s) == std::future_status::timeout;
  for (int d : spare) ::close(d);
  setrlimit(RLIMIT_NOFILE, &saved);

  ASSERT_EQ(dupErr, EMFILE);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(stillServing);
  Client c(fd);
  c.send("GET /hi HTTP/1.1\r\n\r\n");
  EXPECT_NE(c.response().find("hi\n"), std::string::npos);
}

}  // namespace
}  // namespace zel
