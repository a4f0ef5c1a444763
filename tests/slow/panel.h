// One control panel connected to /files, as the soak test drives it: the socket, a thread
// that reads every message the connector sends to it, and the record of what arrived — the
// profiles of the "all" message, every "changed" version per profile in order of arrival, the
// folder messages, and the answers to its own writes counted by request id.
#pragma once

#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "connections.h"

namespace slow {

// An answer to a write: "wrote", "conflict" or "error", with its "v" ("" for null) or error
// text, and how many answers carried its id.
struct Answer {
  std::string op;
  std::string version;
  std::string error;
  int count = 0;
};

class Panel {
 public:
  // sync: says {"op":"hello","sync":true}; hello: says {"op":"hello"}; silent: says nothing.
  enum class Kind { sync, hello, silent };

  static std::unique_ptr<Panel> open(int number, Kind kind, std::string& err);
  ~Panel();

  int number() const { return number_; }
  Kind kind() const { return kind_; }

  bool send(const std::string& text, std::string& err);
  // Waits for the "all" message; false after the time limit.
  bool waitForAll(std::chrono::milliseconds limit);
  // Waits for the first answer to a write with this id.
  std::optional<Answer> waitForAnswer(int64_t id, std::chrono::milliseconds limit);
  // Waits until the profile has had `count` "changed" messages here; false after the limit.
  bool waitForChanges(const std::string& path, size_t count, std::chrono::milliseconds limit);
  // Ends the connection, politely (a close frame first) or by dropping the socket, and
  // stops the reading thread.
  void close(bool polite);

  // The record; read it after close() or under no concurrent arrivals.
  std::map<std::string, std::string> allFiles() const;
  std::vector<std::string> changes(const std::string& path) const;
  std::map<std::string, std::vector<std::string>> allChanges() const;
  std::map<int64_t, Answer> answers() const;
  int allMessages() const;
  int folderMessages() const;
  std::vector<std::string> oddities() const;

 private:
  Panel(int number, Kind kind, WsClient client);
  void readLoop();
  void take(std::string_view text);
  void takeAnswer(std::string_view op, simdjson::dom::element msg) REQUIRES(mu_);
  size_t changesOf(const std::string& path) const REQUIRES(mu_);

  const int number_;
  const Kind kind_;
  WsClient client_;
  std::thread reader_;
  simdjson::dom::parser parser_;  // reading thread only

  mutable zel::Mutex mu_;
  zel::CondVar arrived_{mu_};  // signalled on every arrival and at the end of the reading
  bool closing_ GUARDED_BY(mu_) = false;  // close() has begun
  bool ended_ GUARDED_BY(mu_) = false;    // the reading thread is done
  int allMessages_ GUARDED_BY(mu_) = 0;
  int folderMessages_ GUARDED_BY(mu_) = 0;
  std::map<std::string, std::string> allFiles_ GUARDED_BY(mu_);
  std::map<std::string, std::vector<std::string>> changed_ GUARDED_BY(mu_);
  std::map<int64_t, Answer> answers_ GUARDED_BY(mu_);
  std::vector<std::string> oddities_ GUARDED_BY(mu_);  // anything unexpected
};

const char* kindName(Panel::Kind kind);

}  // namespace slow
