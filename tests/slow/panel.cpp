// A control panel on /files for the soak test: its reading thread and its record.
#include "panel.h"

#include <utility>

namespace slow {
namespace {

// How long close(true) waits, after its close frame, for the connector to end the connection.
constexpr auto kPoliteCloseLimit = std::chrono::seconds(5);

// Returns "" when there is no string "v", which is how a null version appears in Answer and in the
// change record.
std::string versionOf(simdjson::dom::element msg) {
  std::string_view v;
  return msg["v"].get(v) ? std::string() : std::string(v);  // null or absent: none
}

}  // namespace

// Falls back to "?" for a value outside the three kinds, since the switch has no default.
const char* kindName(Panel::Kind kind) {
  switch (kind) {
    case Panel::Kind::sync: return "sync";
    case Panel::Kind::hello: return "hello";
    case Panel::Kind::silent: return "silent";
  }
  return "?";
}

std::unique_ptr<Panel> Panel::open(int number, Kind kind, std::string& err) {
  // A panel may rightly hear nothing for the whole run; close() ends its reads.
  auto client = openWs("/files", kAllowedOrigin, err, 0);
  if (!client) return nullptr;
  // The constructor starts the reading thread at once, so anything that arrives before the hello
  // is recorded too.
  std::unique_ptr<Panel> panel(new Panel(number, kind, std::move(*client)));
  const char* hello = kind == Kind::sync ? R"({"op":"hello","sync":true})" : R"({"op":"hello"})";
  // A silent panel sends nothing; if the hello fails, the returned null drops panel, whose
  // destructor shuts the socket and joins the reader.
  if (kind != Kind::silent && !panel->send(hello, err)) return nullptr;
  return panel;
}

Panel::Panel(int number, Kind kind, WsClient client)
    : number_(number), kind_(kind), client_(std::move(client)) {
  // The thread runs until readFrame fails, which close() brings about by shutting the socket down.
  reader_ = std::thread([this] { readLoop(); });
}

// A plain close with no close frame; after an earlier close() it returns at once.
Panel::~Panel() { close(false); }

bool Panel::send(const std::string& text, std::string& err) {
  zel::Error e = client_.sendText(text);
  if (e) err = e.message();
  return !e;
}

void Panel::readLoop() {
  auto frame = client_.readFrame();
  // Loops until readFrame returns an error; that error is the one the end-of-connection oddity
  // reports.
  for (; frame; frame = client_.readFrame()) {
    const int opcode = frame->header.opcode;
    // Only whole text frames are parsed; fragments, binary, ping and close frames fall through to
    // the checks below.
    if (opcode == 1 && frame->header.fin) {
      take(frame->payload);
      continue;
    }
    zel::MutexLock lock(mu_);
    // A close frame is expected only once close() has begun; any other frame, or a close the
    // connector sends first, is kept as an oddity.
    if (opcode != 8 || !closing_) {
      oddities_.push_back("frame with opcode " + std::to_string(opcode) +
                          (opcode == 8 ? " (close " + closeText(frame->payload) + ")" : ""));
    }
  }
  zel::MutexLock lock(mu_);
  // ended_ and the signal let every waiter return before its deadline, since nothing more can
  // arrive.
  if (!closing_) oddities_.push_back("the connection ended: " + frame.error().message());
  ended_ = true;
  arrived_.signalAll();
}

void Panel::take(std::string_view text) {
  simdjson::dom::element msg;
  std::string_view op;
  // Parsed outside the lock, since only the reading thread uses parser_. Text that is not JSON or
  // has no string "op" is kept, cut to 80 bytes.
  if (parser_.parse(text.data(), text.size()).get(msg) || msg["op"].get(op)) {
    zel::MutexLock lock(mu_);
    oddities_.push_back("not a message: " + std::string(text.substr(0, 80)));
    return;
  }
  zel::MutexLock lock(mu_);
  if (op == "folder") {
    ++folderMessages_;
  } else if (op == "all") {
    ++allMessages_;
    simdjson::dom::object files;
    if (msg["files"].get(files)) oddities_.push_back("an \"all\" message without files");
    // Entries are merged by key, so a later "all" overwrites the versions of the profiles it names
    // and keeps the others.
    for (auto field : files) allFiles_[std::string(field.key)] = versionOf(field.value);
  } else if (op == "changed") {
    std::string_view path;
    if (msg["path"].get(path)) oddities_.push_back("a \"changed\" message without path");
    // Each change is appended, so a path's list keeps arrival order and its length is what
    // waitForChanges counts.
    changed_[std::string(path)].push_back(versionOf(msg));
  } else if (op == "wrote" || op == "conflict" || op == "error") {
    takeAnswer(op, msg);
  } else {
    oddities_.push_back("a message with op " + std::string(op));
  }
  // Signalled after every parsed message of any kind; each waiter rechecks its own condition.
  arrived_.signalAll();
}

// Called with mu_ held.
void Panel::takeAnswer(std::string_view op, simdjson::dom::element msg) {
  int64_t id = 0;
  // Without an integer id the answer cannot be matched to a request, so it is only noted.
  if (msg["id"].get(id)) {
    oddities_.push_back("an answer without id: " + std::string(op));
    return;
  }
  Answer& a = answers_[id];
  if (++a.count > 1) return;  // the first answer stands; the count tells of the others
  a.op = op;
  a.version = versionOf(msg);
  std::string_view error;
  // get returns an error on failure, so error is filled only when the message carries a string
  // "error".
  if (!msg["error"].get(error)) a.error = error;
}

bool Panel::waitForAll(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  zel::MutexLock lock(mu_);
  // The loop ends when waitUntil reports the deadline, when an "all" has arrived, or when the
  // reader is done.
  while (allMessages_ == 0 && !ended_ && arrived_.waitUntil(deadline)) {
  }
  return allMessages_ > 0;
}

std::optional<Answer> Panel::waitForAnswer(int64_t id, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  zel::MutexLock lock(mu_);
  while (answers_.count(id) == 0 && !ended_ && arrived_.waitUntil(deadline)) {
  }
  auto it = answers_.find(id);
  // No answer within the limit, or the reader ended first.
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

// Reads changed_ without locking, so its callers must already hold mu_.
size_t Panel::changesOf(const std::string& path) const {
  auto it = changed_.find(path);
  return it == changed_.end() ? 0 : it->second.size();
}

bool Panel::waitForChanges(const std::string& path, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  zel::MutexLock lock(mu_);
  while (changesOf(path) < count && !ended_ && arrived_.waitUntil(deadline)) {
  }
  return changesOf(path) >= count;
}

void Panel::close(bool polite) {
  // Not joinable after a first close, so a later call, such as the destructor's, does nothing.
  if (!reader_.joinable()) return;
  {
    zel::MutexLock lock(mu_);
    // Set before anything is sent, so the reader takes the close answer and the end of the
    // connection as expected.
    closing_ = true;
  }
  // Politely: a close frame, answered by the connector's own, after which it hangs up.
  if (polite && !client_.sendFrame(0x88, "\x03\xE8")) {
    const auto deadline = std::chrono::steady_clock::now() + kPoliteCloseLimit;
    zel::MutexLock lock(mu_);
    while (!ended_ && arrived_.waitUntil(deadline)) {
    }
  }
  // Shutting the socket makes a blocked readFrame fail, so the join cannot hang even when the
  // panel reads without a limit.
  client_.shutdown();
  reader_.join();
}

// Each accessor copies under the lock, so the caller gets a snapshot that later arrivals do not
// change.
std::map<std::string, std::string> Panel::allFiles() const {
  zel::MutexLock lock(mu_);
  return allFiles_;
}

std::vector<std::string> Panel::changes(const std::string& path) const {
  zel::MutexLock lock(mu_);
  auto it = changed_.find(path);
  return it == changed_.end() ? std::vector<std::string>{} : it->second;
}

std::map<std::string, std::vector<std::string>> Panel::allChanges() const {
  zel::MutexLock lock(mu_);
  return changed_;
}

std::map<int64_t, Answer> Panel::answers() const {
  zel::MutexLock lock(mu_);
  return answers_;
}

int Panel::allMessages() const {
  zel::MutexLock lock(mu_);
  return allMessages_;
}

int Panel::folderMessages() const {
  zel::MutexLock lock(mu_);
  return folderMessages_;
}

std::vector<std::string> Panel::oddities() const {
  zel::MutexLock lock(mu_);
  return oddities_;
}

}  // namespace slow
