// The stand-in "operating system": AuthenticationServices and AppKit objects
// whose answers come from what tests scripted, delivered on a thread of their
// own like the framework's.

#import <AuthenticationServices/AuthenticationServices.h>

#import <dispatch/dispatch.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <Block.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "stand_in_platform.h"

ASAuthorizationScope const ASAuthorizationScopeFullName = @"full_name";
ASAuthorizationScope const ASAuthorizationScopeEmail = @"email";
ASAuthorizationOpenIDOperation const ASAuthorizationOperationImplicit = @"implicit";
ASAuthorizationOpenIDOperation const ASAuthorizationOperationLogin = @"login";
ASAuthorizationOpenIDOperation const ASAuthorizationOperationRefresh = @"refresh";
ASAuthorizationOpenIDOperation const ASAuthorizationOperationLogout = @"logout";
NSString *const ASAuthorizationErrorDomain = @"com.apple.AuthenticationServices.AuthorizationError";
NSString *const ASAuthorizationAppleIDProviderCredentialRevokedNotification =
    @"ASAuthorizationAppleIDProviderCredentialRevokedNotification";

namespace {

std::mutex state_mutex;
std::deque<stand_in::scripted_outcome> scripted;
// Requests performed before any answer was queued for them, oldest first (each retained).
struct waiting_request {
  ASAuthorizationController *controller;
  size_t index;
};
std::deque<waiting_request> waiting;
std::vector<stand_in::observed_request> observed;
std::map<std::string, stand_in::credential_state_answer> credential_states;
std::atomic<long> live_count{0};
std::atomic<long> in_flight{0};

// By length: text may hold NUL bytes.
NSString *text_or_nil(const std::optional<std::string> &text) {
  if (!text) return nil;
  return [[[NSString alloc] initWithBytes:text->data() length:text->size() encoding:NSUTF8StringEncoding] autorelease];
}

std::optional<std::string> utf8_or_nullopt(NSString *text) {
  if (!text) return std::nullopt;
  NSData *bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
  return std::string(static_cast<const char *>([bytes bytes]), [bytes length]);
}

// The main queue: one thread stands in for the main thread's run loop. Like
// the main thread, it lasts as long as the process, so its state is never
// destroyed (destroying a condition variable that a thread waits on would hang
// the process's exit).
thread_local bool on_main_queue_thread = false;

struct main_queue_state {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<dispatch_block_t> blocks;
  bool running = false;
};

main_queue_state &main_queue() {
  static main_queue_state *const state = new main_queue_state;
  return *state;
}

void run_main_queue() {
  on_main_queue_thread = true;
  main_queue_state &queue = main_queue();
  for (;;) {
    dispatch_block_t block = nullptr;
    {
      std::unique_lock<std::mutex> lock(queue.mutex);
      queue.ready.wait(lock, [&queue] { return !queue.blocks.empty(); });
      block = queue.blocks.front();
      queue.blocks.pop_front();
    }
    @autoreleasepool {
      block();
    }
    Block_release(block);
  }
}

bool on_main_thread() { return on_main_queue_thread || syscall(SYS_gettid) == getpid(); }

NSData *bytes_or_nil(const std::optional<std::string> &bytes) {
  return bytes ? [NSData dataWithBytes:bytes->data() length:bytes->size()] : nil;
}

// GNUstep sets up its user defaults (which NSLog reads) on first use, and that
// set-up is not safe when several threads log for the first time at once, as
// the answers of sign-ins whose environment is gone do. Called before the
// first answer thread starts.
void set_up_foundation_defaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    @autoreleasepool {
      [NSUserDefaults standardUserDefaults];
    }
  });
}

}  // namespace

dispatch_queue_t dispatch_get_main_queue(void) {
  return reinterpret_cast<dispatch_queue_t>(&main_queue());
}

void dispatch_async(dispatch_queue_t, dispatch_block_t block) {
  main_queue_state &queue = main_queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  if (!queue.running) {
    std::thread(run_main_queue).detach();
    queue.running = true;
  }
  queue.blocks.push_back(Block_copy(block));
  queue.ready.notify_one();
}

// What the stand-in adds to the framework classes for its own use.
@interface NSResponder (StandIn)
- (void)releaseFields;
@end
@interface NSView (StandIn)
- (void)setStandInWindow:(NSWindow *)window;
@end
@interface ASAuthorizationRequest (StandIn)
- (void)setStandInProvider:(id<ASAuthorizationProvider>)provider;
- (void)releaseFields;
@end
@interface ASAuthorizationAppleIDProvider (StandIn)
- (void)releaseFields;
@end
@interface ASAuthorizationAppleIDCredential (StandIn)
- (instancetype)initWithOutcome:(const stand_in::scripted_outcome &)outcome
                        request:(ASAuthorizationOpenIDRequest *)request;
- (void)releaseFields;
@end
@interface ASAuthorization (StandIn)
- (instancetype)initWithProvider:(id<ASAuthorizationProvider>)provider
                      credential:(id<ASAuthorizationCredential>)credential;
- (void)releaseFields;
@end
@interface ASAuthorizationController (StandIn)
- (void)answer:(const stand_in::scripted_outcome &)outcome;
- (void)deliver:(const stand_in::scripted_outcome &)outcome toRequest:(size_t)index;
- (void)releaseFields;
@end

// Every stand-in object counts itself while alive, so tests can see leaks.
#define COUNT_LIVE_OBJECTS                                  \
  +(instancetype)allocWithZone : (NSZone *)zone {           \
    ++live_count;                                           \
    return [super allocWithZone:zone];                      \
  }                                                         \
  -(void)dealloc {                                          \
    [self releaseFields];                                   \
    --live_count;                                           \
    [super dealloc];                                        \
  }

@implementation NSResponder
COUNT_LIVE_OBJECTS
- (void)releaseFields {
}
@end

@implementation NSWindow
@end

@implementation NSView
- (NSWindow *)window {
  return _window;
}
- (void)setStandInWindow:(NSWindow *)window {
  [_window release];
  _window = [window retain];
}
- (void)releaseFields {
  [_window release];
}
@end

@implementation ASAuthorizationRequest
COUNT_LIVE_OBJECTS
- (id<ASAuthorizationProvider>)provider {
  return _provider;
}
- (void)setStandInProvider:(id<ASAuthorizationProvider>)provider {
  [_provider release];
  _provider = [provider retain];
}
- (void)releaseFields {
  [_provider release];
}
@end

@implementation ASAuthorizationOpenIDRequest
- (NSArray<ASAuthorizationScope> *)requestedScopes {
  return _requestedScopes;
}
- (void)setRequestedScopes:(NSArray<ASAuthorizationScope> *)scopes {
  NSArray *copy = [scopes copy];
  [_requestedScopes release];
  _requestedScopes = copy;
}
- (NSString *)nonce {
  return _nonce;
}
- (void)setNonce:(NSString *)nonce {
  NSString *copy = [nonce copy];
  [_nonce release];
  _nonce = copy;
}
- (NSString *)state {
  return _state;
}
- (void)setState:(NSString *)state {
  NSString *copy = [state copy];
  [_state release];
  _state = copy;
}
- (ASAuthorizationOpenIDOperation)requestedOperation {
  return _requestedOperation ? _requestedOperation : ASAuthorizationOperationImplicit;
}
- (void)setRequestedOperation:(ASAuthorizationOpenIDOperation)operation {
  NSString *copy = [operation copy];
  [_requestedOperation release];
  _requestedOperation = copy;
}
- (void)releaseFields {
  [_requestedScopes release];
  [_nonce release];
  [_state release];
  [_requestedOperation release];
  [super releaseFields];
}
@end

@implementation ASAuthorizationAppleIDRequest
- (NSString *)user {
  return _user;
}
- (void)setUser:(NSString *)user {
  NSString *copy = [user copy];
  [_user release];
  _user = copy;
}
- (void)releaseFields {
  [_user release];
  [super releaseFields];
}
@end

@implementation ASAuthorizationAppleIDProvider
COUNT_LIVE_OBJECTS
- (ASAuthorizationAppleIDRequest *)createRequest {
  ASAuthorizationAppleIDRequest *request = [[ASAuthorizationAppleIDRequest alloc] init];
  [request setStandInProvider:self];
  return [request autorelease];
}
- (void)getCredentialStateForUserID:(NSString *)userID
                         completion:(void (^)(ASAuthorizationAppleIDProviderCredentialState, NSError *))completion {
  stand_in::credential_state_answer answer;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    const auto found = credential_states.find(utf8_or_nullopt(userID).value_or(""));
    if (found != credential_states.end()) answer = found->second;
  }
  // Like the framework, answer on another thread.
  set_up_foundation_defaults();
  ++in_flight;
  void (^copied)(ASAuthorizationAppleIDProviderCredentialState, NSError *) = Block_copy(completion);
  std::thread([copied, answer] {
    @autoreleasepool {
      NSError *error = nil;
      if (answer.is_error) {
        NSDictionary *info =
            [NSDictionary dictionaryWithObject:text_or_nil(answer.error_description) forKey:NSLocalizedDescriptionKey];
        error = [NSError errorWithDomain:ASAuthorizationErrorDomain code:answer.error_code userInfo:info];
      }
      copied(static_cast<ASAuthorizationAppleIDProviderCredentialState>(answer.state), error);
    }
    Block_release(copied);
    --in_flight;
  }).detach();
}
- (void)releaseFields {
}
@end

@implementation ASAuthorizationAppleIDCredential
COUNT_LIVE_OBJECTS
- (instancetype)initWithOutcome:(const stand_in::scripted_outcome &)outcome
                        request:(ASAuthorizationOpenIDRequest *)request {
  self = [super init];
  if (self) {
    _user = [text_or_nil(outcome.user) retain];
    _state = outcome.returned_state ? [text_or_nil(outcome.returned_state) retain] : [[request state] copy];
    if (outcome.authorized_scopes) {
      NSMutableArray *scopes = [NSMutableArray array];
      for (const std::string &scope : *outcome.authorized_scopes) [scopes addObject:text_or_nil(scope)];
      _authorizedScopes = [scopes copy];
    } else {
      _authorizedScopes = [[request requestedScopes] copy];
    }
    _realUserStatus = static_cast<ASUserDetectionStatus>(outcome.real_user_status);
    _identityToken = [bytes_or_nil(outcome.identity_token) retain];
    _authorizationCode = [bytes_or_nil(outcome.authorization_code) retain];
    _email = [text_or_nil(outcome.email) retain];
    if (outcome.has_full_name) {
      _fullName = [[NSPersonNameComponents alloc] init];
      [_fullName setGivenName:text_or_nil(outcome.given_name)];
      [_fullName setMiddleName:text_or_nil(outcome.middle_name)];
      [_fullName setFamilyName:text_or_nil(outcome.family_name)];
    }
  }
  return self;
}
- (NSString *)user {
  return _user;
}
- (NSString *)state {
  return _state;
}
- (NSArray<ASAuthorizationScope> *)authorizedScopes {
  return _authorizedScopes;
}
- (ASUserDetectionStatus)realUserStatus {
  return _realUserStatus;
}
- (NSData *)identityToken {
  return _identityToken;
}
- (NSData *)authorizationCode {
  return _authorizationCode;
}
- (NSString *)email {
  return _email;
}
- (NSPersonNameComponents *)fullName {
  return _fullName;
}
- (void)releaseFields {
  [_user release];
  [_state release];
  [_authorizedScopes release];
  [_identityToken release];
  [_authorizationCode release];
  [_email release];
  [_fullName release];
}
@end

@implementation ASAuthorization
COUNT_LIVE_OBJECTS
- (instancetype)initWithProvider:(id<ASAuthorizationProvider>)provider
                      credential:(id<ASAuthorizationCredential>)credential {
  self = [super init];
  if (self) {
    _provider = [provider retain];
    _credential = [credential retain];
  }
  return self;
}
- (id<ASAuthorizationProvider>)provider {
  return _provider;
}
- (id<ASAuthorizationCredential>)credential {
  return _credential;
}
- (void)releaseFields {
  [_provider release];
  [_credential release];
}
@end

@implementation ASAuthorizationController
COUNT_LIVE_OBJECTS
- (instancetype)initWithAuthorizationRequests:(NSArray<ASAuthorizationRequest *> *)requests {
  self = [super init];
  if (self) _authorizationRequests = [requests copy];
  return self;
}
- (NSArray<ASAuthorizationRequest *> *)authorizationRequests {
  return _authorizationRequests;
}
- (id<ASAuthorizationControllerDelegate>)delegate {
  return _delegate;
}
- (void)setDelegate:(id<ASAuthorizationControllerDelegate>)delegate {
  _delegate = delegate;
}
- (id<ASAuthorizationControllerPresentationContextProviding>)presentationContextProvider {
  return _presentationContextProvider;
}
- (void)setPresentationContextProvider:(id<ASAuthorizationControllerPresentationContextProviding>)provider {
  _presentationContextProvider = provider;
}
- (void)releaseFields {
  [_authorizationRequests release];
}

- (void)performRequests {
  stand_in::observed_request request;
  ASAuthorizationRequest *first = [_authorizationRequests count] ? [_authorizationRequests objectAtIndex:0] : nil;
  if ([first isKindOfClass:[ASAuthorizationOpenIDRequest class]]) {
    ASAuthorizationOpenIDRequest *openid = (ASAuthorizationOpenIDRequest *)first;
    for (NSString *scope in [openid requestedScopes]) request.scopes.push_back([scope UTF8String]);
    request.nonce = utf8_or_nullopt([openid nonce]);
    request.state = utf8_or_nullopt([openid state]);
    request.operation = utf8_or_nullopt([openid requestedOperation]).value_or("");
  }
  if ([first isKindOfClass:[ASAuthorizationAppleIDRequest class]]) {
    request.user = utf8_or_nullopt([(ASAuthorizationAppleIDRequest *)first user]);
  }
  request.on_main_thread = on_main_thread();
  request.delegate_set = _delegate != nil;
  request.presentation_provider_set = _presentationContextProvider != nil;

  stand_in::scripted_outcome outcome;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    index = observed.size();
    observed.push_back(request);
    if (scripted.empty()) {
      // No answer yet: the request waits, like a sheet the user has not
      // answered, for the next answer a test queues.
      [self retain];
      waiting.push_back({self, index});
      return;
    }
    outcome = scripted.front();
    scripted.pop_front();
  }
  [self deliver:outcome toRequest:index];
}

- (void)deliver:(const stand_in::scripted_outcome &)outcome toRequest:(size_t)index {
  if (outcome.kind == stand_in::outcome_kind::never) return;

  // Like the framework, answer later on another thread; stay alive until then.
  set_up_foundation_defaults();
  ++in_flight;
  [self retain];
  std::thread([self, outcome, index] {
    std::this_thread::sleep_for(std::chrono::milliseconds(outcome.delay_ms));
    @autoreleasepool {
      NSWindow *anchor = [_presentationContextProvider presentationAnchorForAuthorizationController:self];
      {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (index < observed.size()) observed[index].anchor = reinterpret_cast<uintptr_t>(anchor);
      }
      [self answer:outcome];
    }
    [self release];
    --in_flight;
  }).detach();
}

- (void)answer:(const stand_in::scripted_outcome &)outcome {
  if (outcome.kind == stand_in::outcome_kind::failure) {
    NSDictionary *info = [NSDictionary dictionaryWithObject:text_or_nil(outcome.error_description)
                                                     forKey:NSLocalizedDescriptionKey];
    NSError *error = [NSError errorWithDomain:ASAuthorizationErrorDomain code:outcome.error_code userInfo:info];
    [_delegate authorizationController:self didCompleteWithError:error];
    return;
  }
  ASAuthorizationRequest *request = [_authorizationRequests objectAtIndex:0];
  ASAuthorizationAppleIDCredential *credential = nil;
  if (outcome.kind == stand_in::outcome_kind::success) {
    credential = [[[ASAuthorizationAppleIDCredential alloc] initWithOutcome:outcome
                                                                   request:(ASAuthorizationOpenIDRequest *)request]
        autorelease];
  }
  ASAuthorization *authorization =
      [[[ASAuthorization alloc] initWithProvider:[request provider] credential:credential] autorelease];
  [_delegate authorizationController:self didCompleteWithAuthorization:authorization];
}
@end

namespace stand_in {

void script_next_outcome(const scripted_outcome &outcome) {
  waiting_request pending{};
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    if (waiting.empty()) {
      scripted.push_back(outcome);
      return;
    }
    pending = waiting.front();
    waiting.pop_front();
  }
  // The oldest request that is still waiting takes it.
  [pending.controller deliver:outcome toRequest:pending.index];
  [pending.controller release];
}

std::vector<observed_request> observed_requests() {
  std::lock_guard<std::mutex> lock(state_mutex);
  return observed;
}

void script_credential_state(const std::string &user, const credential_state_answer &answer) {
  std::lock_guard<std::mutex> lock(state_mutex);
  credential_states[user] = answer;
}

void reset() {
  std::lock_guard<std::mutex> lock(state_mutex);
  observed.clear();
  scripted.clear();
  credential_states.clear();
  // Requests still waiting are given up, as a sheet closed without an answer.
  for (const waiting_request &pending : waiting) [pending.controller release];
  waiting.clear();
}

void *make_view(bool in_window, uintptr_t *window) {
  NSView *view = [[NSView alloc] init];
  if (in_window) {
    NSWindow *w = [[NSWindow alloc] init];
    [view setStandInWindow:w];
    [w release];
  }
  if (window) *window = reinterpret_cast<uintptr_t>([view window]);
  return view;
}

void release_view(void *view) { [static_cast<NSObject *>(view) release]; }

void *make_plain_object() { return [[NSObject alloc] init]; }

long live_objects() { return live_count; }

long answers_in_flight() { return in_flight; }

void post_credential_revoked() {
  // Like the system, on a thread of its own.
  set_up_foundation_defaults();
  ++in_flight;
  std::thread([] {
    @autoreleasepool {
      [[NSNotificationCenter defaultCenter]
          postNotificationName:ASAuthorizationAppleIDProviderCredentialRevokedNotification
                        object:nil];
    }
    --in_flight;
  }).detach();
}

}  // namespace stand_in
