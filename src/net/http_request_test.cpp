// Tests for HttpRequest: header lookup, the target's path and query, and the
// query read as form data.
#include "net/http_request.h"

#include <gtest/gtest.h>

namespace zel {
namespace {

TEST(HttpRequestTest, HeaderLookupIgnoresCaseAndTrimsBlanks) {
  HttpRequest req;
  req.addHeader("Upgrade", " \twebsocket \t");
  req.addHeader("sec-websocket-protocol", "a, b");
  req.addHeader("Sec-WebSocket-Protocol", "c");
  req.addHeader("X-Empty", "   ");

  EXPECT_EQ(req.header("upgrade"), "websocket");
  EXPECT_EQ(req.header("UPGRADE"), "websocket");
  EXPECT_EQ(req.header("Sec-WebSocket-Protocol"), "a, b");  // the first value
  EXPECT_EQ(req.headerValues("SEC-WEBSOCKET-PROTOCOL"), (std::vector<std::string>{"a, b", "c"}));
  EXPECT_EQ(req.header("X-Empty"), "");
  EXPECT_EQ(req.header("Origin"), "");
  EXPECT_TRUE(req.headerValues("Origin").empty());
  EXPECT_EQ(req.header("Upgrad"), "");  // names match whole
}

TEST(HttpRequestTest, TargetGivesDecodedPathAndRawQuery) {
  struct Case {
    const char* target;
    const char* path;
    const char* rawQuery;
  } cases[] = {
      {"/", "/", ""},
      {"/obs?host=a&port=1", "/obs", "host=a&port=1"},
      {"/a%20b/%2Fc", "/a b//c", ""},
      {"/a+b?", "/a+b", ""},        // '+' is a space only in form data
      {"/p?x=%zz", "/p", "x=%zz"},  // the query is checked only when read
      {"http://127.0.0.1:4456/files?x=1", "/files", "x=1"},
      {"*", "*", ""},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    ASSERT_FALSE(req.setTarget(c.target)) << c.target;
    EXPECT_EQ(req.target, c.target);
    EXPECT_EQ(req.path, c.path) << c.target;
    EXPECT_EQ(req.rawQuery, c.rawQuery) << c.target;
  }
}

TEST(HttpRequestTest, MalformedTargetsAreRefused) {
  for (const char* target : {"/%zz", "/a%2", "/%", "no-slash", "http://[bad/x"}) {
    HttpRequest req;
    EXPECT_TRUE(req.setTarget(target).is(Errc::badRequest)) << target;
  }
}

TEST(HttpRequestTest, QueryIsReadAsFormData) {
  struct Case {
    const char* rawQuery;
    const char* name;
    const char* want;
  } cases[] = {
      {"host=192.168.1.20&port=4455", "host", "192.168.1.20"},
      {"host=192.168.1.20&port=4455", "port", "4455"},
      {"host=a+b", "host", "a b"},
      {"host=a%20b", "host", "a b"},
      {"host=%5B%3A%3A1%5D", "host", "[::1]"},
      {"host=a%2Bb", "host", "a+b"},
      {"ho%73t=x", "host", "x"},         // names are decoded too
      {"host=1&host=2", "host", "1"},    // the first value counts
      {"host=%zz&host=2", "host", "2"},  // a bad escape drops only its pair
      {"host=%zz&port=7", "port", "7"},
      {"host=a;b&port=7", "host", ""},  // ';' makes a pair malformed
      {"host=a;b&port=7", "port", "7"},
      {"x=1;host=2&host=3", "host", "3"},
      {"port=4455", "host", ""},  // absent
      {"host", "host", ""},       // no '=': an empty value
      {"host=", "host", ""},
      {"&&host=z&", "host", "z"},
      {"", "host", ""},
      {"host=a=b", "host", "a=b"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.rawQuery = c.rawQuery;
    EXPECT_EQ(req.query(c.name), c.want) << c.rawQuery << " [" << c.name << "]";
  }
}

}  // namespace
}  // namespace zel
