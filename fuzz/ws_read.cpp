// Fuzzes wsConn::read with arbitrary bytes from the page: the input goes into one
// end of a socket pair, which is then shut for writing, and messages are read until
// an error. A long-lived page thread sends each input and drains what the connection
// writes back (pongs, closes), so a write never waits. Lengths over the message
// limit make read() refuse the frame before any payload is read, so that path costs
// nothing however large the claim.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/mutex.h"
#include "net/buf_reader.h"
#include "net/conn.h"
#include "ws/ws_conn.h"

namespace {

using zel::CondVar;
using zel::Mutex;
using zel::MutexLock;

// The page's side of each connection, one after the other: send the input, end the
// stream, read everything until the connection closes. A page's turn ends once the
// fuzzer closes its connection, so a later one never waits on an earlier one for long.
class Page {
 public:
  Page() { std::thread([this] { run(); }).detach(); }

  void play(int fd, std::string input) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    queue_.emplace_back(fd, std::move(input));
    ready_.signal();
  }

 private:
  void run() EXCLUDES(mu_) {
    for (;;) {
      std::pair<int, std::string> next;
      {
        MutexLock lock(mu_);
        while (queue_.empty()) ready_.wait();
        next = std::move(queue_.front());
        queue_.pop_front();
      }
      serve(next.first, next.second);
    }
  }

  static void serve(int fd, const std::string& input) {
    for (size_t done = 0; done < input.size();) {
      ssize_t put = ::send(fd, input.data() + done, input.size() - done, MSG_NOSIGNAL);
      if (put <= 0) break;
      done += static_cast<size_t>(put);
    }
    ::shutdown(fd, SHUT_WR);
    char scratch[4096];
    while (::read(fd, scratch, sizeof scratch) > 0) {
    }
    ::close(fd);
  }

  Mutex mu_;
  CondVar ready_{mu_};
  std::deque<std::pair<int, std::string>> queue_ GUARDED_BY(mu_);  // pages not yet played
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Page* page = new Page;  // lives for the whole run
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    std::perror("ws_read: socketpair");
    std::abort();
  }
  page->play(fds[0], std::string(reinterpret_cast<const char*>(data), size));
  auto conn = std::make_shared<zel::Conn>(fds[1]);
  {
    zel::wsConn ws(conn, std::make_unique<zel::BufReader>(conn));
    while (ws.read()) {
    }
  }
  (void)conn->close();  // ends the page's turn
  return 0;
}
