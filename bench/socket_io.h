// Blocking socket calls for the benchmark tools: connect, write all, read exactly, read one
// HTTP head. Every failure comes back as a message naming the operation, the address and the
// system's reason; the tools print it and stop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace bench {

// Connects to 127.0.0.1:port with TCP_NODELAY; on failure returns -1 and sets err.
int connectLoopback(int port, std::string& err);
// Listens on 127.0.0.1:port (0 = a free one); returns the socket and sets port to the bound one.
int listenLoopback(int& port, std::string& err);

bool writeAll(int fd, const void* data, size_t n, std::string& err);
bool readExact(int fd, void* data, size_t n, std::string& err);
// Reads byte by byte up to and including the blank line that ends an HTTP head, so nothing
// behind it is taken from the socket. Fails at end of stream or beyond 16 KiB.
std::optional<std::string> readHead(int fd, std::string& err);
// The first value of a header in an HTTP head, the name compared without regard to case.
std::string headerValue(const std::string& head, const std::string& name);

}  // namespace bench
