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
  [self setSuccessBlock:successHandler];
  [self setErrorBlock:errorHandler];

  _provider = [[ASAuthorizationAppleIDProvider alloc] init];
  ASAuthorizationAppleIDRequest *request = [_provider createRequest];
  ASAuthorizationScope scopes[] = {ASAuthorizationScopeFullName, ASAuthorizationScopeEmail};
  [request setRequestedScopes:[NSArray arrayWithObjects:scopes count:2]];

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
  if (credential) {
    NSString *idToken = utf8_text([credential identityToken]);
    NSString *code = utf8_text([credential authorizationCode]);
    NSPersonNameComponents *fullName = [credential fullName];
    NSString *givenName = [fullName givenName];
    NSString *middleName = [fullName middleName];
    NSString *familyName = [fullName familyName];
    NSString *email = [credential email];

    NSString *keys[] = {@"firstName", @"middleName", @"lastName", @"email", @"idToken", @"code"};
    NSString *values[] = {givenName ? givenName : @"", middleName ? middleName : @"", familyName ? familyName : @"",
                          email ? email : @"",         idToken ? idToken : @"",       code ? code : @""};
    _successBlock([NSDictionary dictionaryWithObjects:values forKeys:keys count:6]);
  }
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
