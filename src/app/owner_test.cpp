// Tests of asking the copy that holds the listen address who it is.
#include "app/owner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/fake_holder.h"
#include "core/app_info.h"

namespace zel {
namespace {

using std::chrono::milliseconds;

// Builds a whole response whose Content-Length matches the body, so ownerAt reads exactly that
// body; `status` is the code and reason together, such as "404 Not Found".
std::string sized(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// Frames each chunk as its size in hex, CRLF, the bytes and CRLF, so "ZEL " becomes "4\r\nZEL
// \r\n"; `end` replaces the closing zero-size chunk, which lets a case put a broken chunk after
// good ones.
std::string chunked(const std::vector<std::string>& chunks, std::string_view end = "0\r\n\r\n") {
  std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const auto& c : chunks) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", c.size());
    out += size + c + "\r\n";
  }
  return out + std::string(end);
}

TEST(OwnerAt, RecognisesTheNameAtTheStartOfTheBody) {
  const std::string app = kAppName, legacy = kLegacyName;
  // Each case is the raw bytes a holder sends back and the name ownerAt should return. Together
  // they pin that the status is ignored, that the name must open the body and be followed by a
  // space, and that letter case counts. Once the head is complete, a broken chunk, an early close
  // or an overlong body only ends the body, so the bytes already read still count. A head that
  // never completes gives "".
  const struct {
    const char* name;
    std::string response;
    std::string want;
  } cases[] = {
      {"status page", sized("200 OK", "ZEL Overlay Connector 1.3.0 is running."), app},
      {"predecessor", sized("200 OK", "ZEL OBS Connector 2.0 is running.\n"), legacy},
      {"error status still counts", sized("500 Internal Server Error", "ZEL Overlay Connector broke\n"), app},
      {"not found still counts", sized("404 Not Found", "ZEL OBS Connector 404 page"), legacy},
      {"name without the space", sized("200 OK", "ZEL Overlay Connector"), ""},
      {"name then newline", sized("200 OK", "ZEL Overlay Connector\n"), ""},
      {"name not first", sized("200 OK", " ZEL Overlay Connector 1.3.0"), ""},
      {"other letter case", sized("200 OK", "zel overlay connector 1.3.0"), ""},
      {"name in a header only", "HTTP/1.1 200 OK\r\nServer: ZEL Overlay Connector 1.3.0\r\nContent-Length: 2\r\n\r\nok", ""},
      {"another web server", sized("200 OK", "<!DOCTYPE HTML>\n<html>Directory listing for /"), ""},
      {"empty body", sized("204 No Content", ""), ""},
      {"chunked", chunked({"ZEL ", "OBS Connector 2.0 is running.\n"}), legacy},
      {"bad chunk after the name", chunked({"ZEL Overlay Connector 1.3"}, "zz\r\n"), app},
      {"body until close", "HTTP/1.0 200 OK\r\n\r\nZEL Overlay Connector 1.3.0 is running.", app},
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nZEL OBS Connector 2", legacy},
      {"huge length claimed", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\nZEL Overlay Connector 9", app},
      {"long body", sized("200 OK", "ZEL Overlay Connector 1.3.0 " + std::string(100000, 'x')), app},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2p1\r\n", ""},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Len", ""},
      {"closed without a word", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh holder for each case, so that no reply or leftover connection reaches the next case.
    FakeHolder holder(FakeHolder::reply(c.response));
    EXPECT_EQ(ownerAt("http://" + holder.address() + "/"), c.want) << c.name;
  }
}

TEST(OwnerAt, AsksTheStatusPage) {
  FakeHolder holder(FakeHolder::reply(sized("200 OK", "ZEL Overlay Connector 1.3.0 is running.")));
  EXPECT_EQ(portOwner(holder.address()), kAppName);
  auto requests = holder.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET / HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: " + holder.address() + "\r\n"), std::string::npos) << requests[0];
}

TEST(OwnerAt, NoAnswerIsNobody) {
  FakeHolder gone(FakeHolder::reply(""));
  gone.stop();  // nothing listens there any more
  EXPECT_EQ(portOwner(gone.address()), "");
  // parseTarget rejects each of these before any connection is made: no text, no scheme, a scheme
  // other than http, and an empty host.
  for (const char* url : {"", "not a url", "ftp://127.0.0.1:1/", "http:///path"}) EXPECT_EQ(ownerAt(url), "") << url;
}

TEST(OwnerAt, SilentHolderGivesUpAtTheTimeLimit) {
  FakeHolder holder(FakeHolder::silent());
  EXPECT_EQ(portOwner(holder.address()), "");  // the real two-second limit
  // One request arrived, so the request was sent; the wait then ended at the deadline while
  // reading the answer.
  EXPECT_EQ(holder.requests().size(), 1u);
}

// The limit covers the whole exchange, not each read: a holder that keeps sending
// a byte now and then cannot hold the caller up.
TEST(OwnerAt, LimitCoversTheWholeExchange) {
  // Sends `start`, then one byte every 20 ms until the holder stops or a write fails. Every single
  // read therefore returns in time, and only the 300 ms deadline for the whole exchange ends it.
  auto trickle = [](std::string start) {
    return [start](FakeHolder& self, int fd) {
      FakeHolder::writeAll(fd, start);
      while (self.sleepUntilStopped(milliseconds(20)) && FakeHolder::writeAll(fd, "a")) {
      }
    };
  };
  {
    SCOPED_TRACE("endless head");
    // The header line never ends, so no complete head arrives before the deadline and the answer
    // counts as nobody.
    FakeHolder holder(trickle("HTTP/1.1 200 OK\r\nX-Pad: "));
    EXPECT_EQ(ownerAt("http://" + holder.address() + "/", milliseconds(300)), "");
  }
  {
    SCOPED_TRACE("endless body: what arrived in time counts");
    // The head is complete and the body starts with the name and a space, so the bytes read before
    // the deadline are enough.
    FakeHolder holder(trickle("HTTP/1.1 200 OK\r\n\r\nZEL OBS Connector 2.0 "));
    EXPECT_EQ(ownerAt("http://" + holder.address() + "/", milliseconds(300)), kLegacyName);
  }
}

}  // namespace
}  // namespace zel
