// An HTTP/1.1 server: one thread per accepted connection (threads are reused,
// connection_threads.h), request heads parsed with Beast's parser from our own
// buffered reader, keep-alive, a time limit on reading each request head, a bound on
// its size, and a take-over that hands the handler the raw connection with every byte
// the client sent behind its head.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/descriptor_reserve.h"
#include "core/error.h"
#include "core/mutex.h"
#include "net/buf_reader.h"
#include "net/buf_writer.h"
#include "net/connection_threads.h"
#include "net/conn.h"
#include "net/http_request.h"

namespace zel {

// What a handler gets when it takes a connection over. The server then never reads,
// writes or closes that connection again; closing it is the handler's duty.
struct TakenOver {
  std::shared_ptr<Conn> conn;
  std::unique_ptr<BufReader> reader;  // holds whatever the client sent behind its head
  std::unique_ptr<BufWriter> writer;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Adds a header to the response that write() sends.
  virtual void setHeader(std::string_view name, std::string_view value) = 0;
  // Sends the whole response: status line, headers, Content-Length and body.
  virtual Error write(int status, std::string_view body) = 0;
  // Sends a plain error: text/plain, X-Content-Type-Options: nosniff, message + "\n".
  virtual Error error(int status, std::string_view message) = 0;
  // Detaches the connection. Fails when it was already taken over or a response
  // has been written.
  virtual Result<TakenOver> takeOver() = 0;
  // The client's connection, for watching whether it is still there (not for I/O).
  virtual const Conn& conn() const = 0;
};

using HttpHandler = std::function<void(ResponseWriter&, const HttpRequest&)>;

struct HttpServerOptions {
  std::chrono::milliseconds headerTimeout{10000};  // reading one request head
  size_t maxHeaderBytes = 64 * 1024;                // larger heads get 431
  size_t maxBodyBytes = 256 * 1024;                 // request bodies read (and dropped) at most
};

class HttpServer {
 public:
  HttpServer(HttpHandler handler, HttpServerOptions options = {});
  // Closes and waits for every connection thread (taken-over ones included; a
  // taken-over connection that its handler keeps beyond its thread is the handler's).
  ~HttpServer();

  // Accepts on the listening socket `listenFd` until close() or an accept error; each
  // connection runs on a thread of its own. Returns the error that ended serving
  // (Errc::closed after close()). The socket belongs to serve() from the call on
  // and is closed when it returns.
  Error serve(int listenFd);
  // Stops accepting and closes every connection that has not been taken over.
  void close();
  // Connection threads running now (for tests and load checks).
  size_t activeConnections();
  // Waits until no connection thread runs, but not past `deadline`; true when none
  // does (for tests).
  bool waitIdle(Deadline deadline) { return threads_.waitUntil(deadline); }

 private:
  class Connection;  // one connection's request loop

  Error acceptLoop(int listenFd, int wakeFd);
  // The connection holds `claim` until the last reference to it goes.
  void startConnection(int fd, DescriptorClaim claim);
  void runConnection(std::shared_ptr<Conn> conn);
  // Stops tracking a connection that a handler takes over; false once closing.
  bool detach(const std::shared_ptr<Conn>& conn);
  // Closes the connection unless it was taken over, and stops tracking it.
  void connectionEnded(const std::shared_ptr<Conn>& conn);

  HttpHandler handler_;
  HttpServerOptions options_;

  Mutex mu_;
  CondVar serveEnded_{mu_};
  bool closing_ GUARDED_BY(mu_) = false;
  int listenFd_ GUARDED_BY(mu_) = -1;   // while serve() runs
  int wakeWrite_ GUARDED_BY(mu_) = -1;  // close() writes here to wake serve()
  std::set<std::shared_ptr<Conn>> open_ GUARDED_BY(mu_);  // not taken over

  ConnectionThreads threads_;  // the connection threads
};

}  // namespace zel
