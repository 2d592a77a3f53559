// Stand-in for the part of AuthenticationServices that idbridge uses, for
// platforms without it. Names and signatures follow the framework; what the
// "operating system" answers is scripted through stand_in_platform.h.
#pragma once

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

typedef NSString *ASAuthorizationScope;
extern ASAuthorizationScope const ASAuthorizationScopeFullName;
extern ASAuthorizationScope const ASAuthorizationScopeEmail;

typedef NSWindow *ASPresentationAnchor;

@protocol ASAuthorizationProvider <NSObject>
@end

@protocol ASAuthorizationCredential <NSObject>
@end

@interface ASAuthorizationRequest : NSObject {
  id<ASAuthorizationProvider> _provider;
}
@property(nonatomic, readonly, strong) id<ASAuthorizationProvider> provider;
@end

@interface ASAuthorizationOpenIDRequest : ASAuthorizationRequest {
  NSArray<ASAuthorizationScope> *_requestedScopes;
}
@property(nonatomic, copy) NSArray<ASAuthorizationScope> *requestedScopes;
@end

@interface ASAuthorizationAppleIDRequest : ASAuthorizationOpenIDRequest
@end

@interface ASAuthorizationAppleIDProvider : NSObject <ASAuthorizationProvider>
- (ASAuthorizationAppleIDRequest *)createRequest;
@end

@interface ASAuthorizationAppleIDCredential : NSObject <ASAuthorizationCredential> {
  NSData *_identityToken;
  NSData *_authorizationCode;
  NSString *_email;
  NSPersonNameComponents *_fullName;
}
@property(nonatomic, readonly, copy) NSData *identityToken;
@property(nonatomic, readonly, copy) NSData *authorizationCode;
@property(nonatomic, readonly, copy) NSString *email;
@property(nonatomic, readonly, copy) NSPersonNameComponents *fullName;
@end

@interface ASAuthorization : NSObject {
  id<ASAuthorizationProvider> _provider;
  id<ASAuthorizationCredential> _credential;
}
@property(nonatomic, readonly, strong) id<ASAuthorizationProvider> provider;
@property(nonatomic, readonly, strong) id<ASAuthorizationCredential> credential;
@end

@class ASAuthorizationController;

@protocol ASAuthorizationControllerDelegate <NSObject>
@optional
- (void)authorizationController:(ASAuthorizationController *)controller
    didCompleteWithAuthorization:(ASAuthorization *)authorization;
- (void)authorizationController:(ASAuthorizationController *)controller didCompleteWithError:(NSError *)error;
@end

@protocol ASAuthorizationControllerPresentationContextProviding <NSObject>
@required
- (ASPresentationAnchor)presentationAnchorForAuthorizationController:(ASAuthorizationController *)controller;
@end

@interface ASAuthorizationController : NSObject {
  NSArray<ASAuthorizationRequest *> *_authorizationRequests;
  id<ASAuthorizationControllerDelegate> _delegate;
  id<ASAuthorizationControllerPresentationContextProviding> _presentationContextProvider;
}
@property(nonatomic, readonly, strong) NSArray<ASAuthorizationRequest *> *authorizationRequests;
/// Not retained, as in the framework.
@property(nonatomic, assign) id<ASAuthorizationControllerDelegate> delegate;
/// Not retained, as in the framework.
@property(nonatomic, assign) id<ASAuthorizationControllerPresentationContextProviding> presentationContextProvider;
- (instancetype)initWithAuthorizationRequests:(NSArray<ASAuthorizationRequest *> *)authorizationRequests;
- (void)performRequests;
@end

/// The error domain of authorization failures.
extern NSString *const ASAuthorizationErrorDomain;
