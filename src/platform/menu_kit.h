// The menu-bar kit: one status icon with a tooltip and a menu, driven by an event
// loop on the process's main thread. Every operation may be called from any thread;
// the kit carries it out on the main thread and returns only when it is done (at
// once when already there). Linux implements it with a tray indicator, macOS with a
// status item in the menu bar; tests use FakeMenuKit.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

namespace zel {

// A menu item, as handed out by addItem and addCheckItem.
using MenuItem = int;

class MenuKit {
 public:
  virtual ~MenuKit() = default;

  // Runs the event loop on the calling thread, which must be the main thread, and
  // returns only after quit(). Creates the status icon, then calls `ready` once on
  // a thread of its own (so that it may call the kit). Calls `onExit` on the main
  // thread when the system ends the application (log-out, SIGTERM); after quit()
  // run returns without calling it.
  virtual void run(std::function<void()> ready, std::function<void()> onExit) = 0;
  // Ends the event loop, so that run returns. Only the first call counts.
  virtual void quit() = 0;

  // The icon, in both forms; each kit shows the one its desktop recolours to suit
  // light and dark menu bars. `templatePng`: PNG bytes of a black-on-transparent
  // template image (macOS tints it). `symbolicSvg`: the same mark as a symbolic SVG
  // (Linux panels paint it in their text colour).
  virtual void setIcon(std::span<const std::uint8_t> templatePng, std::span<const std::uint8_t> symbolicSvg) = 0;
  virtual void setTooltip(const std::string& text) = 0;

  // Append an enabled item, a check item, or a separator at the end of the menu.
  virtual MenuItem addItem(const std::string& title, const std::string& tooltip) = 0;
  virtual MenuItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) = 0;
  virtual void addSeparator() = 0;

  virtual void setTitle(MenuItem item, const std::string& title) = 0;
  virtual void enable(MenuItem item) = 0;
  virtual void disable(MenuItem item) = 0;
  // The check mark changes only through these, never by a click on its own.
  virtual void check(MenuItem item) = 0;
  virtual void uncheck(MenuItem item) = 0;
  virtual bool checked(MenuItem item) = 0;

  // Blocks until one of `items` is clicked and returns it. A click that comes while
  // no thread waits for that item is dropped, not queued.
  virtual MenuItem waitClick(std::initializer_list<MenuItem> items) = 0;
};

// This platform's menu-bar kit, or null when there is none to be had (a build
// without one, or no desktop session); `whyNot` then says why.
std::unique_ptr<MenuKit> newMenuKit(std::string* whyNot);

}  // namespace zel
