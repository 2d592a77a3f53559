#import "AppleLogin.h"

#include <Block.h>

namespace {

// The bytes as UTF-8 text; nil when absent or not valid UTF-8.
NSString *utf8_text(NSData *bytes) {
  if (!bytes) return nil;
  return [[[NSString alloc] initWithData:bytes encoding:NSUTF8StringEncoding] autorelease];
}

// Stores a copy of `block` in `field` and releases what was there before.
// Block_copy works on every runtime, where sending -copy to a block does not.
template <typename Block>
void store_copy(Block &field, Block block) {
  Block copied = nil;
  if (block) copied = Block_copy(block);
  if (field) Block_release(field);
  field = copied;
}

NSString *scope_names(NSArray<ASAuthorizationScope> *scopes) {
  NSMutableArray *names = [NSMutableArray array];
  for (ASAuthorizationScope scope in scopes) {
    if ([scope isEqualToString:ASAuthorizationScopeFullName]) [names addObject:@"fullName"];
    if ([scope isEqualToString:ASAuthorizationScopeEmail]) [names addObject:@"email"];
  }
  return [names componentsJoinedByString:@","];
}

NSString *real_user_status_name(ASUserDetectionStatus status) {
  switch (status) {
    case ASUserDetectionStatusLikelyReal:
      return @"likelyReal";
    case ASUserDetectionStatusUnknown:
      return @"unknown";
    default:
      return @"unsupported";
  }
}

NSString *or_empty(NSString *text) { return text ? text : @""; }

}  // namespace

@implementation AppleLogin

- (instancetype)initWithWindow:(NSWindow *)window {
  self = [super init];
  if (self) [self setWindow:window];
  return self;
}

- (void)dealloc {
  [_window release];
  if (_successBlock) Block_release(_successBlock);
  if (_errorBlock) Block_release(_errorBlock);
  [_controller release];
  [_provider release];
  [super dealloc];
}

- (NSWindow *)window {
  return _window;
}

- (void)setWindow:(NSWindow *)window {
  [window retain];
  [_window release];
  _window = window;
}

- (void (^)(NSDictionary *))successBlock {
  return _successBlock;
}

- (void)setSuccessBlock:(void (^)(NSDictionary *))block {
  store_copy(_successBlock, block);
}

- (void (^)(NSError *))errorBlock {
  return _errorBlock;
}

- (void)setErrorBlock:(void (^)(NSError *))block {
  store_copy(_errorBlock, block);
}

- (void)initiateLoginProcess:(void (^)(NSDictionary *))successHandler errorHandler:(void (^)(NSError *))errorHandler {
  ASAuthorizationScope scopes[] = {ASAuthorizationScopeFullName, ASAuthorizationScopeEmail};
  [self startRequestWithScopes:[NSArray arrayWithObjects:scopes count:2]
                         nonce:nil
                         state:nil
                     operation:nil
                          user:nil
                successHandler:successHandler
                  errorHandler:errorHandler];
}

- (void)initiateLoginWithScopes:(NSArray<ASAuthorizationScope> *)scopes
                          nonce:(NSString *)nonce
                          state:(NSString *)state
                      operation:(ASAuthorizationOpenIDOperation)operation
                           user:(NSString *)user
                 successHandler:(void (^)(NSDictionary *))successHandler
                   errorHandler:(void (^)(NSError *))errorHandler {
  _reportsRequestDetails = YES;
  [self startRequestWithScopes:scopes
                         nonce:nonce
                         state:state
                     operation:operation
                          user:user
                successHandler:successHandler
                  errorHandler:errorHandler];
}

- (void)startRequestWithScopes:(NSArray<ASAuthorizationScope> *)scopes
                         nonce:(NSString *)nonce
                         state:(NSString *)state
                     operation:(ASAuthorizationOpenIDOperation)operation
                          user:(NSString *)user
                successHandler:(void (^)(NSDictionary *))successHandler
                  errorHandler:(void (^)(NSError *))errorHandler {
  [self setSuccessBlock:successHandler];
  [self setErrorBlock:errorHandler];

  _provider = [[ASAuthorizationAppleIDProvider alloc] init];
  ASAuthorizationAppleIDRequest *request = [_provider createRequest];
  [request setRequestedScopes:scopes];
  if (nonce) [request setNonce:nonce];
  if (state) [request setState:state];
  if (operation) [request setRequestedOperation:operation];
  if (user) [request setUser:user];

  ASAuthorizationRequest *requests[] = {request};
  _controller = [[ASAuthorizationController alloc] initWithAuthorizationRequests:[NSArray arrayWithObjects:requests
                                                                                                    count:1]];
  [_controller setDelegate:self];
  [_controller setPresentationContextProvider:self];

  // The controller does not retain its delegate: this object keeps itself
  // alive until the framework has reported (see -requestEnded).
  [self retain];
  [_controller performRequests];
}

- (void)authorizationController:(ASAuthorizationController *)controller
    didCompleteWithAuthorization:(ASAuthorization *)authorization {
  // The controller only ever carries the one Apple ID request.
  ASAuthorizationAppleIDCredential *credential = (ASAuthorizationAppleIDCredential *)[authorization credential];
  if (!credential) {
    // Reporting nothing would leave the caller waiting forever.
    NSDictionary *info = [NSDictionary dictionaryWithObject:@"The authorization returned no Apple ID credential."
                                                     forKey:NSLocalizedDescriptionKey];
    _errorBlock([NSError errorWithDomain:ASAuthorizationErrorDomain
                                    code:ASAuthorizationErrorInvalidResponse
                                userInfo:info]);
    [self requestEnded];
    return;
  }
  NSPersonNameComponents *fullName = [credential fullName];
  NSString *keys[] = {@"firstName", @"middleName", @"lastName", @"email",          @"idToken",
                      @"code",      @"user",       @"state",    @"authorizedScopes", @"realUserStatus"};
  NSString *values[] = {or_empty([fullName givenName]),
                        or_empty([fullName middleName]),
                        or_empty([fullName familyName]),
                        or_empty([credential email]),
                        or_empty(utf8_text([credential identityToken])),
                        or_empty(utf8_text([credential authorizationCode])),
                        or_empty([credential user]),
                        or_empty([credential state]),
                        scope_names([credential authorizedScopes]),
                        real_user_status_name([credential realUserStatus])};
  _successBlock([NSDictionary dictionaryWithObjects:values forKeys:keys count:_reportsRequestDetails ? 10 : 6]);
  [self requestEnded];
}

- (void)authorizationController:(ASAuthorizationController *)controller didCompleteWithError:(NSError *)error {
  _errorBlock(error);
  [self requestEnded];
}

- (ASPresentationAnchor)presentationAnchorForAuthorizationController:(ASAuthorizationController *)controller {
  return _window;
}

// Balances the retain taken when the request started. Deferred to the
// autorelease pool so that nothing is freed while the controller is still
// inside its delegate call.
- (void)requestEnded {
  [self autorelease];
}

@end
