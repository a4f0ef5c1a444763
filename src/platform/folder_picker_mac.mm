// The macOS folder picker behind folder_picker_native.h: an NSOpenPanel for folders,
// always run on the main thread (at once when called there, else submitted to the
// main queue and waited for).
#import <AppKit/AppKit.h>

#include <dispatch/dispatch.h>
#include <string.h>

#include "platform/folder_picker_native.h"

char* pickFolder(const char* message, const char* current) {
  __block char* picked = NULL;
  @autoreleasepool {
    NSString* prompt = [NSString stringWithUTF8String:message];
    NSString* start = current != NULL ? [NSString stringWithUTF8String:current] : nil;
    dispatch_block_t work = ^{
      @autoreleasepool {
        [NSApp activateIgnoringOtherApps:YES];
        NSOpenPanel* panel = [NSOpenPanel openPanel];
        [panel setCanChooseFiles:NO];
        [panel setCanChooseDirectories:YES];
        [panel setCanCreateDirectories:YES];
        [panel setAllowsMultipleSelection:NO];
        [panel setMessage:prompt];
        [panel setPrompt:@"Choose"];
        if ([start length] > 0) [panel setDirectoryURL:[NSURL fileURLWithPath:start isDirectory:YES]];
        if ([panel runModal] == NSModalResponseOK && [panel URL] != nil) {
          picked = strdup([[panel URL] fileSystemRepresentation]);
        }
      }
    };
    if ([NSThread isMainThread]) {
      work();
    } else {
      dispatch_sync(dispatch_get_main_queue(), work);
    }
  }
  return picked;
}
