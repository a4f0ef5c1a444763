// A panel that keeps saving its own profile, for the soak test.
#include "profile_writer.h"

namespace slow {
namespace {

constexpr auto kAnswerLimit = std::chrono::seconds(30);
// A fixed base that checkAnswer expects to be refused with a conflict naming the current version.
constexpr const char* kStaleBase = "0123456789abcdef";
// The path of a notAProfile request, which checkAnswer expects to come back as the error "Not a
// profile file".
constexpr const char* kNotAProfile = "soak/notes.txt";

// An empty version means none and goes out as JSON null, as before the first save or after a
// delete.
std::string quoted(const std::string& s) { return s.empty() ? "null" : "\"" + s + "\""; }

}  // namespace

// Each writer has its own path: writer 3 saves soak/w3/profile.json.
ProfileWriter::ProfileWriter(Panel& panel, int number, std::chrono::milliseconds pause)
    : panel_(panel), number_(number), pause_(pause), path_("soak/w" + std::to_string(number) + "/profile.json") {}

void ProfileWriter::start() {
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void ProfileWriter::stop() {
  // exchange makes a second stop do nothing.
  if (running_.exchange(false)) thread_.join();
}

int ProfileWriter::count(const std::string& op) const {
  // Any op other than wrote or conflict reads the error count.
  return op == "wrote" ? wrote_ : op == "conflict" ? conflicts_ : errors_;
}

// Mostly plain saves; every 17th a delete, every 9th a stale base, every 13th a bad path.
ProfileWriter::Request ProfileWriter::requestAt(int seq) const {
  // Tested in this order, so a seq that matches several rules takes the first: seq 152 (152 % 17 =
  // 16, 152 % 9 = 8) is a delete.
  if (seq % 17 == 16) return Request::erase;
  if (seq % 9 == 8) return Request::staleBase;
  if (seq % 13 == 12) return Request::notAProfile;
  return Request::write;
}

std::string ProfileWriter::requestText(Request kind, int64_t id, int seq) const {
  const std::string head = R"({"op":"write","id":)" + std::to_string(id) + R"(,"path":")";
  // A bad path is sent with a null base and empty data.
  if (kind == Request::notAProfile) return head + kNotAProfile + R"(","base":null,"data":{}})";
  // Writes and deletes carry the last version this writer got back, so each should be accepted.
  const std::string base = kind == Request::staleBase ? quoted(kStaleBase) : quoted(current_);
  // A delete is a write request with no data field.
  if (kind == Request::erase) return head + path_ + R"(","base":)" + base + "}";
  // Every fifth save is a few KiB, so frames of both length forms travel.
  const std::string pad(seq % 5 == 0 ? 4000 : 10, 'a' + seq % 26);
  return head + path_ + R"(","base":)" + base + R"(,"data":{"writer":)" + std::to_string(number_) +
         R"(,"seq":)" + std::to_string(seq) + R"(,"pad":")" + pad + R"("}})";
}

bool ProfileWriter::checkAnswer(Request kind, int64_t id, const Answer& a) {
  const std::string what = "writer " + std::to_string(number_) + " request " + std::to_string(id) + ": ";
  if (a.op == "wrote") ++wrote_;
  if (a.op == "conflict") ++conflicts_;
  if (a.op == "error") ++errors_;
  switch (kind) {
    case Request::write:
    case Request::erase:
      // A write must come back with a version and a delete without one; the comparison fails on a
      // write with an empty version or a delete with a non-empty one.
      if (a.op != "wrote" || (kind == Request::write) == a.version.empty()) {
        failures_.push_back(what + "answered " + a.op + " " + a.version + a.error + ", not wrote");
        return false;
      }
      // The version becomes the base of the next request; after a delete it is empty, so the next
      // save goes with base null.
      current_ = a.version;
      versions_.push_back(a.version);
      return true;
    case Request::staleBase:
      // The conflict must name the version the stale base lost to, which is the writer's current
      // one.
      if (a.op != "conflict" || a.version != current_) {
        failures_.push_back(what + "a stale base was answered " + a.op + " " + a.version + ", not conflict " +
                            current_);
        return false;
      }
      return true;
    case Request::notAProfile:
      if (a.op != "error" || a.error != "Not a profile file") {
        failures_.push_back(what + "a bad path was answered " + a.op + " " + a.error);
        return false;
      }
      return true;
  }
  return false;
}

void ProfileWriter::run() {
  for (int seq = 0; running_; ++seq) {
    // Ids stay apart across writers while seq is under a million: writer 2, seq 5 gives 2000005.
    const int64_t id = static_cast<int64_t>(number_) * 1000000 + seq;
    const Request kind = requestAt(seq);
    std::string err;
    // Recorded before the send, so the id is in sent_ even when the send fails.
    sent_.insert(id);
    if (!panel_.send(requestText(kind, id, seq), err)) {
      failures_.push_back("writer " + std::to_string(number_) + ": send " + err);
      return;
    }
    // The answer comes from the panel's record, which its reading thread fills; each writer keeps
    // one request in flight at a time.
    auto answer = panel_.waitForAnswer(id, kAnswerLimit);
    if (!answer) {
      failures_.push_back("writer " + std::to_string(number_) + " request " + std::to_string(id) +
                          ": no answer within 30 s");
      return;
    }
    // The first wrong answer ends the writer; its failures stay for the report.
    if (!checkAnswer(kind, id, *answer)) return;
    // pause_ sets the pace between one answered request and the next.
    std::this_thread::sleep_for(pause_);
  }
}

}  // namespace slow
