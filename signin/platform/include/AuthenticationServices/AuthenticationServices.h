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

/// What an OpenID request asks for: to sign in, to refresh a user's credential, or to sign out.
typedef NSString *ASAuthorizationOpenIDOperation;
extern ASAuthorizationOpenIDOperation const ASAuthorizationOperationImplicit;
extern ASAuthorizationOpenIDOperation const ASAuthorizationOperationLogin;
extern ASAuthorizationOpenIDOperation const ASAuthorizationOperationRefresh;
extern ASAuthorizationOpenIDOperation const ASAuthorizationOperationLogout;

/// Codes of errors in ASAuthorizationErrorDomain.
typedef NS_ENUM(NSInteger, ASAuthorizationError){
    ASAuthorizationErrorUnknown = 1000,        ASAuthorizationErrorCanceled = 1001,
    ASAuthorizationErrorInvalidResponse = 1002, ASAuthorizationErrorNotHandled = 1003,
    ASAuthorizationErrorFailed = 1004,         ASAuthorizationErrorNotInteractive = 1005,
};

/// How likely the framework thinks it is that the user is a real person.
typedef NS_ENUM(NSInteger, ASUserDetectionStatus){
    ASUserDetectionStatusUnsupported = 0,
    ASUserDetectionStatusUnknown = 1,
    ASUserDetectionStatusLikelyReal = 2,
};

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
  NSString *_nonce;
  NSString *_state;
  ASAuthorizationOpenIDOperation _requestedOperation;
}
@property(nonatomic, copy) NSArray<ASAuthorizationScope> *requestedScopes;
@property(nonatomic, copy) NSString *nonce;
@property(nonatomic, copy) NSString *state;
/// ASAuthorizationOperationImplicit unless set.
@property(nonatomic, copy) ASAuthorizationOpenIDOperation requestedOperation;
@end

@interface ASAuthorizationAppleIDRequest : ASAuthorizationOpenIDRequest {
  NSString *_user;
}
/// The user a refresh or a logout is for (nil: none).
@property(nonatomic, copy) NSString *user;
@end

typedef NS_ENUM(NSInteger, ASAuthorizationAppleIDProviderCredentialState){
    ASAuthorizationAppleIDProviderCredentialRevoked = 0,
    ASAuthorizationAppleIDProviderCredentialAuthorized = 1,
    ASAuthorizationAppleIDProviderCredentialNotFound = 2,
    ASAuthorizationAppleIDProviderCredentialTransferred = 3,
};

@interface ASAuthorizationAppleIDProvider : NSObject <ASAuthorizationProvider>
- (ASAuthorizationAppleIDRequest *)createRequest;
/// Calls `completion` once, on a thread of the framework's, with the state of
/// the user's authorization of this app (or an error).
- (void)getCredentialStateForUserID:(NSString *)userID
                         completion:(void (^)(ASAuthorizationAppleIDProviderCredentialState credentialState,
                                              NSError *error))completion;
@end

@interface ASAuthorizationAppleIDCredential : NSObject <ASAuthorizationCredential> {
  NSString *_user;
  NSString *_state;
  NSArray<ASAuthorizationScope> *_authorizedScopes;
  NSData *_identityToken;
  NSData *_authorizationCode;
  NSString *_email;
  NSPersonNameComponents *_fullName;
  ASUserDetectionStatus _realUserStatus;
}
@property(nonatomic, readonly, copy) NSString *user;
@property(nonatomic, readonly, copy) NSString *state;
@property(nonatomic, readonly, copy) NSArray<ASAuthorizationScope> *authorizedScopes;
@property(nonatomic, readonly, copy) NSData *identityToken;
@property(nonatomic, readonly, copy) NSData *authorizationCode;
@property(nonatomic, readonly, copy) NSString *email;
@property(nonatomic, readonly, copy) NSPersonNameComponents *fullName;
@property(nonatomic, readonly) ASUserDetectionStatus realUserStatus;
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

/// Posted to the default notification center, on a thread of the framework's,
/// when the user revokes the app's use of Sign in with Apple.
extern NSString *const ASAuthorizationAppleIDProviderCredentialRevokedNotification;
