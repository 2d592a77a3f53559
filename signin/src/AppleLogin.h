// Runs one Sign in with Apple authorization over a window and reports its
// outcome to exactly one of two completion handlers.
#pragma once

#import <AppKit/AppKit.h>
#import <AuthenticationServices/AuthenticationServices.h>
#import <Foundation/Foundation.h>

@interface AppleLogin
    : NSObject <ASAuthorizationControllerDelegate, ASAuthorizationControllerPresentationContextProviding> {
  NSWindow *_window;
  void (^_successBlock)(NSDictionary *);
  void (^_errorBlock)(NSError *);
  ASAuthorizationAppleIDProvider *_provider;
  ASAuthorizationController *_controller;
  BOOL _reportsRequestDetails;
}

/// The presentation anchor (retained).
@property(nonatomic, strong) NSWindow *window;
/// Called with the credential dictionary: six NSString entries, "" where absent.
@property(nonatomic, copy) void (^successBlock)(NSDictionary *);
/// Called with the framework's error, unchanged.
@property(nonatomic, copy) void (^errorBlock)(NSError *);

- (instancetype)initWithWindow:(NSWindow *)window;

/// Asks for full name and e-mail and returns at once; one of the handlers runs
/// later, on the framework's thread. One request per object. A success without
/// an Apple ID credential is reported as an error (invalid response).
- (void)initiateLoginProcess:(void (^)(NSDictionary *))successHandler errorHandler:(void (^)(NSError *))errorHandler;

/// The same request with the caller's scopes (none, either or both), nonce and
/// state (nil: none), for `operation` (nil: the framework's default; login,
/// refresh or logout) and `user` (nil: none; the user a refresh or a logout is
/// for). The credential dictionary then has four more entries: "user" (the
/// stable user identifier), "state" (as the credential returns it),
/// "authorizedScopes" ("fullName" and/or "email", joined by commas) and
/// "realUserStatus" ("unsupported", "unknown" or "likelyReal").
- (void)initiateLoginWithScopes:(NSArray<ASAuthorizationScope> *)scopes
                          nonce:(NSString *)nonce
                          state:(NSString *)state
                      operation:(ASAuthorizationOpenIDOperation)operation
                           user:(NSString *)user
                 successHandler:(void (^)(NSDictionary *))successHandler
                   errorHandler:(void (^)(NSError *))errorHandler;

@end
