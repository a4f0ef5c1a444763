// Used only by scripts/check-macos, which includes it ahead of each Objective-C++
// file: AppKit and Foundation declarations that GNUstep 0.29 lacks, each as Apple's
// SDK declares it (as a category where the class exists).
#pragma once

#import <AppKit/AppKit.h>

// GNUstep's memory-management macros, which Apple's headers do not have; the
// sources' own RELEASE (lock annotations) would clash with it.
#undef RELEASE

// NSStatusItem.button (macOS 10.10); GNUstep has the button class but not the property.
@interface NSStatusItem (ZELCheckAdditions)
@property(readonly, strong) NSStatusBarButton* button;
@end

// -[NSApplication setActivationPolicy:] (macOS 10.6); GNUstep has the policy type
// and its values (NSRunningApplication.h) but not the setter.
@interface NSApplication (ZELCheckAdditions)
- (BOOL)setActivationPolicy:(NSApplicationActivationPolicy)activationPolicy;
@end

// NSImage.template (macOS 10.5): the property's two accessors ("template" is a C++
// keyword, so Objective-C++ calls them by name).
@interface NSImage (ZELCheckAdditions)
- (BOOL)isTemplate;
- (void)setTemplate:(BOOL)isTemplate;
@end

// NSURL.fileSystemRepresentation (macOS 10.9).
@interface NSURL (ZELCheckAdditions)
@property(readonly) const char* fileSystemRepresentation;
@end

// NSEventTypeApplicationDefined (macOS 10.12): GNUstep's NSApplicationDefined under
// the current name.
#define NSEventTypeApplicationDefined NSApplicationDefined
