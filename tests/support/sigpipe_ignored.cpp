// Linked into every test binary of a build whose sends do not carry MSG_NOSIGNAL:
// the binary ignores SIGPIPE from its start, as the program does, so that a send to
// a peer that has gone fails with EPIPE instead of ending the tests.
#include <csignal>

namespace {

[[maybe_unused]] const bool kSigpipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace
