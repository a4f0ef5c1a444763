// The headless log: one line per event on standard error, each beginning with the
// local date and time ("2024/05/01 13:04:05 "), written in one piece under a lock so
// that lines from several threads never mix. quote() renders a string the way the
// log's %q does: in double quotes, with escapes for anything unprintable.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/mutex.h"

namespace zel {

class Log {
 public:
  using Writer = std::function<void(std::string_view line)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // Standard error and the system clock.
  Log();
  Log(Writer writer, Now now);

  // Writes the date, the time, `message` and a newline as one line.
  void print(std::string_view message) EXCLUDES(mu_);

 private:
  const Now now_;
  Mutex mu_;  // serialises whole lines
  Writer writer_ GUARDED_BY(mu_);
};

// A writer that writes each line to `fd` with as many write() calls as it takes.
Log::Writer fdWriter(int fd);

// "YYYY/MM/DD HH:MM:SS " in local time.
std::string logTimestamp(std::chrono::system_clock::time_point t);

// `s` in double quotes: backslash escapes for '"', '\\', control and other unprintable
// characters (\n, \t, ..., \x7f, \u00a0, \U000e0001) and for each byte that is not
// valid UTF-8 (\xff); printable UTF-8 characters as they are.
std::string quote(std::string_view s);

}  // namespace zel
