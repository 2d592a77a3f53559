// The idbridge addon: signInWithApple(callback, windowHandle) starts one Sign in
// with Apple over the host's window, returns true at once, and later calls the
// callback on the script thread with one object of strings.
// signInWithAppleOptions(callback, windowHandle, options) does the same with the
// caller's nonce, state and scopes and reports more of the credential;
// getCredentialState(user, callback) asks whether a user's authorization stands;
// onCredentialRevoked(callback) hears the system say the user revoked the app.

#include <napi.h>

#import <dispatch/dispatch.h>
#import "AppleLogin.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

/// The payload of one outcome, ordered by key as the callback's object is.
using result_map = std::map<std::string, std::string>;

/// What one call's handlers share with its thread-safe function's finalizer.
/// The runtime finalizes the function once the outcome has been delivered, or
/// earlier, when its environment shuts down (a worker thread terminated, say)
/// while the call is pending; from then on the handlers must not touch it.
struct sign_in_channel {
  std::mutex mutex;
  bool finalized = false;
  napi_threadsafe_function tsfn = nullptr;
  /// The handlers' side and the finalizer; the last one to let go frees it.
  std::atomic<int> holders{2};
};

void let_go(sign_in_channel *channel) {
  if (--channel->holders == 0) delete channel;
}

// The thread-safe function's finalizer, on the script thread.
const auto on_finalized = [](Napi::Env, sign_in_channel *channel) {
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    channel->finalized = true;
  }
  let_go(channel);
};

// Runs on the script thread: the map becomes the callback's only argument.
void deliver_on_script_thread(Napi::Env env, Napi::Function callback, result_map *map) {
  std::unique_ptr<result_map> owned(map);
  if (env == nullptr || callback.IsEmpty()) return;  // the runtime is shutting down
  Napi::Object result = Napi::Object::New(env);
  for (const auto &[key, value] : *owned) {
    result.Set(Napi::String::New(env, key.data(), key.size()), Napi::String::New(env, value.data(), value.size()));
  }
  callback.Call(env.Undefined(), {result});
}

// Hands the map to the script thread and drops this call's hold on its
// thread-safe function; runs once per call, on the framework's thread.
void deliver(sign_in_channel *channel, result_map *map) {
  {
    std::lock_guard<std::mutex> lock(channel->mutex);
    Napi::ThreadSafeFunction tsfn(channel->tsfn);
    if (channel->finalized || tsfn.BlockingCall(map, deliver_on_script_thread) != napi_ok) {
      delete map;
      NSLog(@"Error occured when running callback on the event loop.\n");
    }
    if (!channel->finalized) tsfn.Release();
  }
  let_go(channel);
}

// All of the text's UTF-8 bytes, NUL bytes included.
std::string utf8_bytes(NSString *text) {
  NSData *bytes = [text dataUsingEncoding:NSUTF8StringEncoding];
  return std::string(static_cast<const char *>([bytes bytes]), [bytes length]);
}

NSString *ns_string(const std::string &text) {
  return [[[NSString alloc] initWithBytes:text.data() length:text.size() encoding:NSUTF8StringEncoding] autorelease];
}

// The failure payload of an error: "is_error", the numeric "code", the
// "message" and, for the exports beside signInWithApple, the "domain".
result_map *failure_map(NSError *error, bool with_domain) {
  result_map *map = new result_map{{"is_error", "true"}};
  (*map)["code"] = utf8_bytes([[NSNumber numberWithInteger:[error code]] stringValue]);
  (*map)["message"] = utf8_bytes([error description]);
  if (with_domain) (*map)["domain"] = utf8_bytes([error domain]);
  return map;
}

// A thread-safe function over `callback` with its channel; null (an exception
// pending) when the runtime refuses, for instance when `callback` is no function.
sign_in_channel *open_channel(Napi::Env env, Napi::Value callback) {
  // Each call has its own thread-safe function, carried by its own handlers,
  // so overlapping calls each reach the callback of the call that started them.
  sign_in_channel *channel = new sign_in_channel;
  Napi::ThreadSafeFunction tsfn = Napi::ThreadSafeFunction::New(env, callback.As<Napi::Function>(),
                                                                "Thread Safe Function", 0, 1, on_finalized, channel);
  if (env.IsExceptionPending()) {
    delete channel;
    return nullptr;
  }
  channel->tsfn = tsfn;
  return channel;
}

// For a call that throws after its channel was opened: no handler will run.
void close_unused(sign_in_channel *channel) {
  Napi::ThreadSafeFunction(channel->tsfn).Release();
  let_go(channel);
}

// The window to present over, from a handle holding the address of the host's
// NSView (or of its NSWindow, a likely mistake taken as meant). The object is
// asked its class: a handle to freed or foreign memory cannot be detected.
// Throws a TypeError and gives nullopt when the handle is not such an object.
std::optional<NSWindow *> anchor_of(Napi::Env env, Napi::Value handle) {
  void *bytes = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, handle, &bytes, &length) != napi_ok) {
    Napi::Error::New(env).ThrowAsJavaScriptException();
    return std::nullopt;
  }
  if (length < sizeof(id)) {
    Napi::TypeError::New(env, "The window handle must hold a pointer of 8 bytes").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  id object = nil;
  memcpy(&object, bytes, sizeof object);
  if ([object isKindOfClass:[NSView class]]) return [(NSView *)object window];
  if ([object isKindOfClass:[NSWindow class]]) return (NSWindow *)object;
  Napi::TypeError::New(env, "The window handle must point to an NSView or an NSWindow").ThrowAsJavaScriptException();
  return std::nullopt;
}

// What signInWithAppleOptions asks for; every field has a default.
struct request_options {
  NSArray<ASAuthorizationScope> *scopes = nil;  // autoreleased
  NSString *nonce = nil;
  NSString *state = nil;
  ASAuthorizationOpenIDOperation operation = nil;  // nil: the framework's default
  NSString *user = nil;
};

// options.operation: "login", "refresh" or "logout" (refresh and logout for options.user).
bool read_operation(Napi::Env env, Napi::Object options, request_options &read) {
  Napi::Value value = options.Get("operation");
  if (value.IsUndefined()) return true;
  const std::string name = value.IsString() ? value.As<Napi::String>().Utf8Value() : "";
  read.operation = name == "login"     ? ASAuthorizationOperationLogin
                   : name == "refresh" ? ASAuthorizationOperationRefresh
                   : name == "logout"  ? ASAuthorizationOperationLogout
                                       : nil;
  if (!read.operation) {
    Napi::TypeError::New(env, "options.operation must be \"login\", \"refresh\" or \"logout\"").ThrowAsJavaScriptException();
    return false;
  }
  if (name != "login" && !read.user) {
    Napi::TypeError::New(env, "options.user must name the user a refresh or a logout is for").ThrowAsJavaScriptException();
    return false;
  }
  return true;
}

std::optional<NSString *> optional_text(Napi::Env env, Napi::Object options, const char *name) {
  Napi::Value value = options.Get(name);
  if (value.IsUndefined()) return nil;
  if (!value.IsString()) {
    Napi::TypeError::New(env, std::string("options.") + name + " must be a string").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  return ns_string(value.As<Napi::String>().Utf8Value());
}

std::optional<request_options> read_options(Napi::Env env, Napi::Value value) {
  if (!value.IsObject()) {
    Napi::TypeError::New(env, "The options must be an object").ThrowAsJavaScriptException();
    return std::nullopt;
  }
  Napi::Object options = value.As<Napi::Object>();
  request_options read;
  const std::optional<NSString *> nonce = optional_text(env, options, "nonce");
  if (!nonce) return std::nullopt;
  const std::optional<NSString *> state = optional_text(env, options, "state");
  if (!state) return std::nullopt;
  const std::optional<NSString *> user = optional_text(env, options, "user");
  if (!user) return std::nullopt;
  read.nonce = *nonce;
  read.state = *state;
  read.user = *user;
  if (!read_operation(env, options, read)) return std::nullopt;

  Napi::Value scopes = options.Get("scopes");
  if (scopes.IsUndefined()) {
    ASAuthorizationScope both[] = {ASAuthorizationScopeFullName, ASAuthorizationScopeEmail};
    read.scopes = [NSArray arrayWithObjects:both count:2];
    return read;
  }
  const char *const scopes_error = "options.scopes must be an array of \"fullName\" and \"email\"";
  if (!scopes.IsArray()) {
    Napi::TypeError::New(env, scopes_error).ThrowAsJavaScriptException();
    return std::nullopt;
  }
  Napi::Array list = scopes.As<Napi::Array>();
  NSMutableArray *chosen = [NSMutableArray array];
  for (uint32_t i = 0; i < list.Length(); ++i) {
    Napi::Value entry = list.Get(i);
    const std::string name = entry.IsString() ? entry.As<Napi::String>().Utf8Value() : "";
    ASAuthorizationScope scope = name == "fullName" ? ASAuthorizationScopeFullName
                                 : name == "email"  ? ASAuthorizationScopeEmail
                                                    : nil;
    if (!scope) {
      Napi::TypeError::New(env, scopes_error).ThrowAsJavaScriptException();
      return std::nullopt;
    }
    if (![chosen containsObject:scope]) [chosen addObject:scope];
  }
  read.scopes = chosen;
  return read;
}

// AppKit and the authorization controller belong to the main thread: a call
// from another thread (a Worker) starts its request there. In an Electron main
// process the main thread runs the Cocoa run loop that serves the main queue.
void on_main_thread(dispatch_block_t work) {
  if ([NSThread isMainThread]) {
    work();
  } else {
    dispatch_async(dispatch_get_main_queue(), work);
  }
}

// Starts one sign-in over the window of info[1]; `options` is null for the
// request signInWithApple makes.
Napi::Value start_sign_in(const Napi::CallbackInfo &info, const Napi::Value *options) {
  Napi::Env env = info.Env();
  sign_in_channel *channel = open_channel(env, info[0]);
  if (!channel) return env.Undefined();

  @autoreleasepool {
    const std::optional<NSWindow *> window = anchor_of(env, info[1]);
    const std::optional<request_options> request = options ? read_options(env, *options) : request_options{};
    if (!window || !request) {
      close_unused(channel);
      return env.Undefined();
    }

    void (^success)(NSDictionary *) = ^(NSDictionary *credential) {
      @autoreleasepool {
        result_map *map = new result_map{{"is_error", "false"}};
        for (NSString *key in credential) {
          id value = [credential objectForKey:key];
          if (!value || [value length] == 0) continue;
          (*map)[utf8_bytes(key)] = utf8_bytes([NSString stringWithFormat:@"%@", value]);
        }
        deliver(channel, map);
      }
    };
    const bool with_domain = options != nullptr;
    void (^failure)(NSError *) = ^(NSError *error) {
      @autoreleasepool {
        deliver(channel, failure_map(error, with_domain));
      }
    };

    NSWindow *anchor = *window;
    NSArray<ASAuthorizationScope> *scopes = request->scopes;
    NSString *nonce = request->nonce;
    NSString *state = request->state;
    ASAuthorizationOpenIDOperation operation = request->operation;
    NSString *user = request->user;
    // The block keeps what it uses alive until it has run.
    on_main_thread(^{
      AppleLogin *login = [[AppleLogin alloc] initWithWindow:anchor];
      if (options) {
        [login initiateLoginWithScopes:scopes
                                 nonce:nonce
                                 state:state
                             operation:operation
                                  user:user
                        successHandler:success
                          errorHandler:failure];
      } else {
        [login initiateLoginProcess:success errorHandler:failure];
      }
      [login release];  // it keeps itself alive until the framework reports
    });
  }
  return Napi::Boolean::New(env, true);
}

Napi::Value SignInWithApple(const Napi::CallbackInfo &info) {
  if (info.Length() != 2) {
    Napi::Error::New(info.Env(), "Wrong number of arguments").ThrowAsJavaScriptException();
    return info.Env().Undefined();
  }
  return start_sign_in(info, nullptr);
}

Napi::Value SignInWithAppleOptions(const Napi::CallbackInfo &info) {
  if (info.Length() != 3) {
    Napi::Error::New(info.Env(), "Wrong number of arguments").ThrowAsJavaScriptException();
    return info.Env().Undefined();
  }
  const Napi::Value options = info[2];
  return start_sign_in(info, &options);
}

NSString *credential_state_name(ASAuthorizationAppleIDProviderCredentialState state) {
  switch (state) {
    case ASAuthorizationAppleIDProviderCredentialAuthorized:
      return @"authorized";
    case ASAuthorizationAppleIDProviderCredentialRevoked:
      return @"revoked";
    case ASAuthorizationAppleIDProviderCredentialTransferred:
      return @"transferred";
    default:
      return @"notFound";
  }
}

// getCredentialState(user, callback): the callback later gets { is_error:
// "false", state } with state "authorized", "revoked", "notFound" or
// "transferred", or the failure payload with its domain.
Napi::Value GetCredentialState(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) {
    Napi::Error::New(env, "Wrong number of arguments").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  if (!info[0].IsString()) {
    Napi::TypeError::New(env, "The user must be a string").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  sign_in_channel *channel = open_channel(env, info[1]);
  if (!channel) return env.Undefined();
  @autoreleasepool {
    ASAuthorizationAppleIDProvider *provider = [[ASAuthorizationAppleIDProvider alloc] init];
    [provider getCredentialStateForUserID:ns_string(info[0].As<Napi::String>().Utf8Value())
                               completion:^(ASAuthorizationAppleIDProviderCredentialState state, NSError *error) {
                                 @autoreleasepool {
                                   deliver(channel, error ? failure_map(error, true)
                                                          : new result_map{{"is_error", "false"},
                                                                           {"state", utf8_bytes(credential_state_name(state))}});
                                 }
                               }];
    [provider release];
  }
  return Napi::Boolean::New(env, true);
}

// One listener of the credential-revoked notification. The observer's block
// (on the system's thread) and the script thread share it; once closed (by
// the stop function, or by the runtime finalizing the function when its
// environment ends) the block calls nothing.
struct revocation_listener {
  std::mutex mutex;
  bool closed = false;
  Napi::ThreadSafeFunction tsfn;
  id observer = nil;
};

void stop_listening(const std::shared_ptr<revocation_listener> &listener, bool release_function) {
  id observer = nil;
  {
    std::lock_guard<std::mutex> lock(listener->mutex);
    if (!listener->closed && release_function) listener->tsfn.Release();
    listener->closed = true;
    observer = listener->observer;
    listener->observer = nil;
  }
  if (observer) {
    [[NSNotificationCenter defaultCenter] removeObserver:observer];
    [observer release];
  }
}

// onCredentialRevoked(callback): calls `callback` (no arguments, on the script
// thread) each time the system posts that the user revoked the app's Sign in
// with Apple, and gives the function that stops it. Listening never keeps the
// process alive.
Napi::Value OnCredentialRevoked(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  if (info.Length() != 1 || !info[0].IsFunction()) {
    Napi::TypeError::New(env, "The listener must be a function").ThrowAsJavaScriptException();
    return env.Undefined();
  }
  auto listener = std::make_shared<revocation_listener>();
  auto *held = new std::shared_ptr<revocation_listener>(listener);
  listener->tsfn = Napi::ThreadSafeFunction::New(
      env, info[0].As<Napi::Function>(), "credential revoked", 0, 1,
      [](Napi::Env, std::shared_ptr<revocation_listener> *finalized) {
        stop_listening(*finalized, false);
        delete finalized;
      },
      held);
  if (env.IsExceptionPending()) {
    delete held;
    return env.Undefined();
  }
  listener->tsfn.Unref(env);
  @autoreleasepool {
    id observer = [[NSNotificationCenter defaultCenter]
        addObserverForName:ASAuthorizationAppleIDProviderCredentialRevokedNotification
                    object:nil
                     queue:nil
                usingBlock:^(NSNotification *) {
                  std::lock_guard<std::mutex> lock(listener->mutex);
                  if (!listener->closed) {
                    listener->tsfn.NonBlockingCall([](Napi::Env, Napi::Function callback) { callback.Call({}); });
                  }
                }];
    std::lock_guard<std::mutex> lock(listener->mutex);
    listener->observer = [observer retain];
  }
  return Napi::Function::New(env, [listener](const Napi::CallbackInfo &stop) {
    stop_listening(listener, true);
    return stop.Env().Undefined();
  }, "stopListening");
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("signInWithApple", Napi::Function::New(env, SignInWithApple));
  exports.Set("signInWithAppleOptions", Napi::Function::New(env, SignInWithAppleOptions));
  exports.Set("getCredentialState", Napi::Function::New(env, GetCredentialState));
  exports.Set("onCredentialRevoked", Napi::Function::New(env, OnCredentialRevoked));
  return exports;
}

}  // namespace

NODE_API_MODULE(idbridge, Init)
