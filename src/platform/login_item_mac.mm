// The login-item service of macOS 13 and later (SMAppService for the main
// application) behind the C functions of login_item_native.h. Below macOS 13 each
// answers as if there were no service.
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include <string.h>

#include "platform/login_item_native.h"

int hasLoginItemAPI(void) {
  if (@available(macOS 13.0, *)) return 1;
  return 0;
}

int loginItemStatus(void) {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      return (int)[SMAppService mainAppService].status;
    }
  }
  return 0;
}

char* loginItemSet(int on) {
  if (@available(macOS 13.0, *)) {
    @autoreleasepool {
      SMAppService* service = [SMAppService mainAppService];
      NSError* error = nil;
      BOOL done = on != 0 ? [service registerAndReturnError:&error] : [service unregisterAndReturnError:&error];
      if (done) return NULL;
      const char* text = error.localizedDescription.UTF8String;
      return strdup(text != NULL ? text : "unknown error");
    }
  }
  return strdup("needs macOS 13");
}

void openLoginItems(void) {
  if (@available(macOS 13.0, *)) {
    [SMAppService openSystemSettingsLoginItems];
  }
}
