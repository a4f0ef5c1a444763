// A MenuKit for tests: keeps the menu as plain records, runs `ready` on a thread of
// its own, and lets the test click items, end the session from outside, and look
// at everything the program set.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/mutex.h"
#include "platform/menu_kit.h"

namespace zel {

class FakeMenuKit : public MenuKit {
 public:
  struct Item {
    bool separator = false;
    bool checkItem = false;
    std::string title, tooltip;
    bool enabled = true;
    bool checked = false;
    bool operator==(const Item&) const = default;
  };

  void run(std::function<void()> ready, std::function<void()> onExit) override EXCLUDES(mu_) {
    std::thread readyThread(std::move(ready));
    bool ended;
    {
      MutexLock lock(mu_);
      while (!quit_ && !ended_) changed_.wait();
      ended = !quit_;
    }
    if (ended) onExit();
    readyThread.join();
  }
  void quit() override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ++quitCalls_;
    quit_ = true;
    changed_.signalAll();
  }

  void setIcon(std::span<const std::uint8_t> templatePng, std::span<const std::uint8_t> symbolicSvg) override
      EXCLUDES(mu_) {
    MutexLock lock(mu_);
    icon_.assign(templatePng.begin(), templatePng.end());
    symbolicIcon_.assign(symbolicSvg.begin(), symbolicSvg.end());
  }
  void setTooltip(const std::string& text) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    tooltip_ = text;
  }

  MenuItem addItem(const std::string& title, const std::string& tooltip) override EXCLUDES(mu_) {
    Item item;
    item.title = title;
    item.tooltip = tooltip;
    return add(std::move(item));
  }
  MenuItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override
      EXCLUDES(mu_) {
    Item item;
    item.checkItem = true;
    item.title = title;
    item.tooltip = tooltip;
    item.checked = checked;
    return add(std::move(item));
  }
  void addSeparator() override EXCLUDES(mu_) {
    Item item;
    item.separator = true;
    item.enabled = false;
    add(std::move(item));
  }

  void setTitle(MenuItem item, const std::string& title) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    items_.at(item).title = title;
  }
  void enable(MenuItem item) override EXCLUDES(mu_) { setEnabled(item, true); }
  void disable(MenuItem item) override EXCLUDES(mu_) { setEnabled(item, false); }
  void check(MenuItem item) override EXCLUDES(mu_) { setChecked(item, true); }
  void uncheck(MenuItem item) override EXCLUDES(mu_) { setChecked(item, false); }
  bool checked(MenuItem item) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_.at(item).checked;
  }

  MenuItem waitClick(std::initializer_list<MenuItem> items) override EXCLUDES(mu_) {
    MutexLock lock(mu_);
    waiting_.assign(items.begin(), items.end());
    changed_.signalAll();
    while (!clicked_) changed_.wait();
    MenuItem got = *clicked_;
    clicked_.reset();
    return got;
  }

  // --- for the test ---

  // Clicks `item`: true when a thread was waiting for it, false when the click was
  // dropped.
  bool click(MenuItem item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    if (std::find(waiting_.begin(), waiting_.end(), item) == waiting_.end()) return false;
    waiting_.clear();
    clicked_ = item;
    changed_.signalAll();
    return true;
  }
  // Waits until some thread waits for clicks (up to `limit`); false when none does.
  bool awaitWaiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) EXCLUDES(mu_) {
    auto until = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mu_);
    while (waiting_.empty()) {
      if (!changed_.waitUntil(until)) return !waiting_.empty();
    }
    return true;
  }
  // The system ends the application (log-out): run calls onExit and returns.
  void endSession() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    ended_ = true;
    changed_.signalAll();
  }

  std::vector<Item> items() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_;
  }
  // The first item with this title; -1 when there is none.
  MenuItem find(const std::string& title) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!items_[i].separator && items_[i].title == title) return static_cast<MenuItem>(i);
    }
    return -1;
  }
  Item item(MenuItem i) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return items_.at(i);
  }
  std::string tooltip() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return tooltip_;
  }
  std::vector<std::uint8_t> icon() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return icon_;
  }
  std::vector<std::uint8_t> symbolicIcon() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return symbolicIcon_;
  }
  int quitCalls() EXCLUDES(mu_) {
    MutexLock lock(mu_);
    return quitCalls_;
  }

 private:
  MenuItem add(Item item) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    items_.push_back(std::move(item));
    return static_cast<MenuItem>(items_.size() - 1);
  }
  void setEnabled(MenuItem item, bool on) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    items_.at(item).enabled = on;
  }
  void setChecked(MenuItem item, bool on) EXCLUDES(mu_) {
    MutexLock lock(mu_);
    items_.at(item).checked = on;
  }

  Mutex mu_;
  CondVar changed_{mu_};  // any field below changed
  std::vector<Item> items_ GUARDED_BY(mu_);
  std::string tooltip_ GUARDED_BY(mu_);
  std::vector<std::uint8_t> icon_ GUARDED_BY(mu_);          // the template PNG
  std::vector<std::uint8_t> symbolicIcon_ GUARDED_BY(mu_);  // the symbolic SVG
  std::vector<MenuItem> waiting_ GUARDED_BY(mu_);   // what the waiting thread waits for
  std::optional<MenuItem> clicked_ GUARDED_BY(mu_);  // handed to the waiting thread
  bool quit_ GUARDED_BY(mu_) = false;
  bool ended_ GUARDED_BY(mu_) = false;
  int quitCalls_ GUARDED_BY(mu_) = 0;
};

}  // namespace zel
