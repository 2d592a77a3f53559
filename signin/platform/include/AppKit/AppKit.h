// Stand-in for the part of AppKit that idbridge uses, for platforms without it.
// Names and signatures follow AppKit; behaviour is scripted by tests.
#pragma once

#import <Foundation/Foundation.h>

@interface NSResponder : NSObject
@end

@interface NSWindow : NSResponder
@end

@interface NSView : NSResponder {
  NSWindow *_window;
}
/// The window the view is in, or nil.
@property(readonly, assign) NSWindow *window;
@end
