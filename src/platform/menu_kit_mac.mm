// The macOS menu-bar kit: an NSStatusItem with an NSMenu, driven by NSApplication's
// event loop on the main thread; the application is an accessory (no Dock icon).
//
// Every operation runs on the main thread and is waited for: at once when called
// there, else through dispatch_sync to the main queue, so a call made before the
// loop runs waits for it. The AppKit objects below are touched only there and need
// no lock. Clicks arrive on the main thread as the items' action and are handed to
// waiting threads (click_waiters.h) without waiting: callers hold locks of their own
// while they wait for the main thread, so the main thread never waits for anything.
#import <AppKit/AppKit.h>

#include <dispatch/dispatch.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "core/app_info.h"
#include "platform/click_waiters.h"
#include "platform/menu_kit.h"

// The Objective-C side of the kit: the target of the items' action and the
// application's delegate, passing both on to blocks of the kit.
@interface ZELMenuKitTarget : NSObject <NSApplicationDelegate> {
  void (^_onClick)(NSInteger tag);
  void (^_onTerminate)(void);
}
@property(copy) void (^onClick)(NSInteger tag);
@property(copy) void (^onTerminate)(void);
- (void)itemClicked:(NSMenuItem*)sender;
- (void)stopEventLoop;
@end

@implementation ZELMenuKitTarget
@synthesize onClick = _onClick;
@synthesize onTerminate = _onTerminate;

- (void)itemClicked:(NSMenuItem*)sender {
  if (self.onClick != nil) self.onClick([sender tag]);
}

// The system ends the application (log-out, a quit request): after the kit's
// callback, AppKit ends the process.
- (NSApplicationTerminateReply)applicationShouldTerminate:(NSApplication*)sender {
  (void)sender;
  if (self.onTerminate != nil) self.onTerminate();
  return NSTerminateNow;
}

// Ends the innermost event loop: stop: takes effect once the loop has handled an
// event, so an empty one is posted for it.
- (void)stopEventLoop {
  [NSApp stop:nil];
  NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                     location:NSZeroPoint
                                modifierFlags:0
                                    timestamp:0
                                 windowNumber:0
                                      context:nil
                                      subtype:0
                                        data1:0
                                        data2:0];
  [NSApp postEvent:wake atStart:YES];
}
@end

namespace zel {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// `s` as an NSString; empty when it is not UTF-8.
NSString* nsText(const std::string& s) {
  NSString* text = [[NSString alloc] initWithBytes:s.data() length:s.size() encoding:NSUTF8StringEncoding];
  return text != nil ? text : @"";
}

class MacMenuKit : public MenuKit {
 public:
  // On the main thread.
  MacMenuKit() : target_([[ZELMenuKitTarget alloc] init]), menu_([[NSMenu alloc] initWithTitle:@""]) {
    [menu_ setAutoenablesItems:NO];
    target_.onClick = ^(NSInteger tag) {
      (void)clickWaiters_.deliver(static_cast<MenuItem>(tag));
    };
    target_.onTerminate = ^{
      if (quitDone_) return;
      quitDone_ = true;
      if (onExit_) onExit_();
    };
  }

  void run(std::function<void()> ready, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    ready_ = std::move(ready);
    showStatusItem();
    if (!quitDone_) {
      std::vector<dispatch_source_t> signalSources = watchEndSignals();
      [NSApp setDelegate:target_];
      dispatch_async(dispatch_get_main_queue(), ^{
        startReady();
      });
      [NSApp run];
      for (dispatch_source_t source : signalSources) dispatch_source_cancel(source);
      for (int sig : kEndSignals) std::signal(sig, SIG_DFL);
      [NSApp setDelegate:nil];
    }
    finish();
  }

  void quit() override {
    onMain(^{
      if (!quitDone_) endLoop();
    });
  }

  // The menu bar tints a template image itself; the symbolic SVG is for Linux panels.
  void setIcon(std::span<const std::uint8_t> png, std::span<const std::uint8_t>) override {
    std::vector<std::uint8_t> bytes(png.begin(), png.end());
    onMain(^{
      NSImage* image = [[NSImage alloc] initWithData:[NSData dataWithBytes:bytes.data() length:bytes.size()]];
      if (image == nil) return;  // not an image: the old icon stays
      [image setTemplate:YES];
      [image setSize:NSMakeSize(16, 16)];
      icon_ = image;
      applyIcon();
    });
  }

  void setTooltip(const std::string& text) override {
    onMain(^{
      tooltip_ = nsText(text);
      applyIcon();
    });
  }

  MenuItem addItem(const std::string& title, const std::string& tooltip) override {
    return append(title, tooltip, false, false);
  }
  MenuItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    return append(title, tooltip, true, checked);
  }
  void addSeparator() override {
    onMain(^{
      [menu_ addItem:[NSMenuItem separatorItem]];
      items_.push_back(nil);
      checkItems_.push_back(false);
    });
  }

  void setTitle(MenuItem item, const std::string& title) override {
    onMain(^{
      if (NSMenuItem* line = itemAt(item)) [line setTitle:nsText(title)];
    });
  }
  void enable(MenuItem item) override { setEnabled(item, true); }
  void disable(MenuItem item) override { setEnabled(item, false); }
  void check(MenuItem item) override { setChecked(item, true); }
  void uncheck(MenuItem item) override { setChecked(item, false); }
  bool checked(MenuItem item) override {
    __block bool on = false;
    onMain(^{
      NSMenuItem* line = itemAt(item);
      on = line != nil && [line state] == NSControlStateValueOn;
    });
    return on;
  }

  MenuItem waitClick(std::initializer_list<MenuItem> items) override { return clickWaiters_.wait(items); }

 private:
  // Runs `work` on the main thread, in an autorelease pool, and returns when it has
  // run. Once the loop has ended, not at all.
  void onMain(dispatch_block_t work) {
    dispatch_block_t guarded = ^{
      @autoreleasepool {
        if (!closed_) work();
      }
    };
    if ([NSThread isMainThread]) {
      guarded();
    } else if (!closed_) {
      dispatch_sync(dispatch_get_main_queue(), guarded);
    }
  }

  // Main thread: puts the icon in the menu bar, once.
  void showStatusItem() {
    onMain(^{
      if (statusItem_ != nil) return;
      statusItem_ = [[NSStatusBar systemStatusBar] statusItemWithLength:NSSquareStatusItemLength];
      [statusItem_ setMenu:menu_];
      applyIcon();
    });
  }

  void applyIcon() {
    if (statusItem_ == nil) return;
    if (icon_ != nil) [statusItem_.button setImage:icon_];
    [statusItem_.button setToolTip:tooltip_];
  }

  // SIGTERM, SIGINT, SIGHUP: the system ends the application. Each is taken from
  // its default action and seen on the main queue instead.
  std::vector<dispatch_source_t> watchEndSignals() {
    std::vector<dispatch_source_t> sources;
    for (int sig : kEndSignals) {
      std::signal(sig, SIG_IGN);
      dispatch_source_t source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, static_cast<uintptr_t>(sig), 0,
                                                        dispatch_get_main_queue());
      dispatch_source_set_event_handler(source, ^{
        if (quitDone_) return;
        if (onExit_) onExit_();
        endLoop();
      });
      dispatch_resume(source);
      sources.push_back(source);
    }
    return sources;
  }

  // Main thread, once the loop is up.
  void startReady() {
    if (quitDone_ || !ready_) return;
    readyThread_ = std::thread([this] {
      ready_();
      readyDone_ = true;
    });
  }

  // Main thread: makes run's loop return. An open panel (the folder picker) runs a
  // modal loop inside it, which the first stop ends (the picker answers as
  // cancelled); the second waits for the default run-loop mode, the one the main
  // loop runs in, and ends that.
  void endLoop() {
    quitDone_ = true;
    [target_ stopEventLoop];
    [target_ performSelector:@selector(stopEventLoop) withObject:nil afterDelay:0 inModes:@[ NSDefaultRunLoopMode ]];
  }

  // Main thread, after the loop: later calls from other threads return at once.
  // The ready thread may be waiting for the main thread right now, so the main
  // queue is served (its calls doing nothing) until that thread has ended.
  void finish() {
    closed_ = true;
    while (readyThread_.joinable() && !readyDone_) {
      [[NSRunLoop mainRunLoop] runMode:NSDefaultRunLoopMode beforeDate:[NSDate dateWithTimeIntervalSinceNow:0.05]];
    }
    if (readyThread_.joinable()) readyThread_.join();
    if (statusItem_ != nil) [[NSStatusBar systemStatusBar] removeStatusItem:statusItem_];
    statusItem_ = nil;
  }

  MenuItem append(const std::string& title, const std::string& tooltip, bool checkItem, bool checked) {
    __block MenuItem item = -1;
    onMain(^{
      NSMenuItem* line = [[NSMenuItem alloc] initWithTitle:nsText(title)
                                                    action:@selector(itemClicked:)
                                             keyEquivalent:@""];
      [line setTarget:target_];
      item = static_cast<MenuItem>(items_.size());
      [line setTag:item];
      if (!tooltip.empty()) [line setToolTip:nsText(tooltip)];
      if (checkItem) [line setState:checked ? NSControlStateValueOn : NSControlStateValueOff];
      [menu_ addItem:line];
      items_.push_back(line);
      checkItems_.push_back(checkItem);
    });
    return item;
  }

  // Main thread: the item, or nil for a separator or a number the kit did not hand out.
  NSMenuItem* itemAt(MenuItem item) {
    if (item < 0 || static_cast<size_t>(item) >= items_.size()) return nil;
    return items_[static_cast<size_t>(item)];
  }

  void setEnabled(MenuItem item, bool on) {
    onMain(^{
      if (NSMenuItem* line = itemAt(item)) [line setEnabled:on];
    });
  }

  void setChecked(MenuItem item, bool on) {
    onMain(^{
      NSMenuItem* line = itemAt(item);
      if (line != nil && checkItems_[static_cast<size_t>(item)]) {
        [line setState:on ? NSControlStateValueOn : NSControlStateValueOff];
      }
    });
  }

  // Main thread only.
  ZELMenuKitTarget* target_;
  NSMenu* menu_;
  NSStatusItem* statusItem_ = nil;
  NSImage* icon_ = nil;
  NSString* tooltip_ = nsText(kAppName);
  std::vector<NSMenuItem*> items_;  // indexed by MenuItem; nil for a separator
  std::vector<bool> checkItems_;    // likewise: whether each is a check item
  bool quitDone_ = false;           // quit, a signal or the system has ended the loop
  std::function<void()> ready_;
  std::function<void()> onExit_;
  std::thread readyThread_;

  std::atomic<bool> closed_ = false;     // the loop has ended: calls do nothing
  std::atomic<bool> readyDone_ = false;  // the ready callback has returned
  // Any thread; the main thread delivers clicks to it without waiting.
  ClickWaiters clickWaiters_;
};

}  // namespace

std::unique_ptr<MenuKit> newMenuKit(std::string* whyNot) {
  if (![NSThread isMainThread]) {
    if (whyNot != nullptr) *whyNot = "the menu bar can only be set up on the main thread";
    return nullptr;
  }
  [NSApplication sharedApplication];
  [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  return std::make_unique<MacMenuKit>();
}

}  // namespace zel
