// The idbridge addon: signInWithApple(callback, windowHandle) starts one Sign in
// with Apple over the host's window, returns true at once, and later calls the
// callback on the script thread with one object of strings.

#include <napi.h>

#import "AppleLogin.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>

namespace {

/// The payload of one outcome, ordered by key as the callback's object is.
using result_map = std::map<std::string, std::string>;

/// What one sign-in's handlers share with its thread-safe function's
/// finalizer. The runtime finalizes the function once the outcome has been
/// delivered, or earlier, when its environment shuts down (a worker thread
/// terminated, say) while the sign-in is pending; from then on the handlers
/// must not touch it.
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
    result.Set(key, Napi::String::New(env, value.data(), value.size()));
  }
  callback.Call(env.Undefined(), {result});
}

// Hands the map to the script thread and drops this sign-in's hold on its
// thread-safe function; runs once per sign-in, on the framework's thread.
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

Napi::Value SignInWithApple(const Napi::CallbackInfo &info) {
  Napi::Env env = info.Env();
  if (info.Length() != 2) {
    Napi::Error::New(env, "Wrong number of arguments").ThrowAsJavaScriptException();
    return env.Undefined();
  }

  // Each sign-in has its own thread-safe function, carried by its own handlers,
  // so overlapping sign-ins each reach the callback of the call that started them.
  sign_in_channel *channel = new sign_in_channel;
  Napi::ThreadSafeFunction tsfn = Napi::ThreadSafeFunction::New(env, info[0].As<Napi::Function>(),
                                                                "Thread Safe Function", 0, 1, on_finalized, channel);
  if (env.IsExceptionPending()) {
    delete channel;
    return env.Undefined();
  }
  channel->tsfn = tsfn;

  void *bytes = nullptr;
  size_t length = 0;
  if (napi_get_buffer_info(env, info[1], &bytes, &length) != napi_ok) {
    Napi::Error error = Napi::Error::New(env);
    tsfn.Release();
    let_go(channel);  // no handler will run
    error.ThrowAsJavaScriptException();
    return env.Undefined();
  }
  if (length < sizeof(NSView *)) {
    tsfn.Release();
    let_go(channel);
    Napi::TypeError::New(env, "The window handle must hold a pointer of 8 bytes").ThrowAsJavaScriptException();
    return env.Undefined();
  }

  @autoreleasepool {
    NSView *view = nil;
    memcpy(&view, bytes, sizeof view);
    NSWindow *window = [view window];

    void (^success)(NSDictionary *) = ^(NSDictionary *credential) {
      @autoreleasepool {
        result_map *map = new result_map{{"is_error", "false"}};
        for (NSString *key in credential) {
          id value = [credential objectForKey:key];
          if (!value || [value length] == 0) continue;
          (*map)[[key UTF8String]] = [[NSString stringWithFormat:@"%@", value] UTF8String];
        }
        deliver(channel, map);
      }
    };
    void (^failure)(NSError *) = ^(NSError *error) {
      @autoreleasepool {
        result_map *map = new result_map{{"is_error", "true"}};
        (*map)["code"] = [[[NSNumber numberWithInteger:[error code]] stringValue] UTF8String];
        (*map)["message"] = [[error description] UTF8String];
        deliver(channel, map);
      }
    };

    AppleLogin *login = [[AppleLogin alloc] initWithWindow:window];
    [login initiateLoginProcess:success errorHandler:failure];
    [login release];  // it keeps itself alive until the framework reports
  }
  return Napi::Boolean::New(env, true);
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("signInWithApple", Napi::Function::New(env, SignInWithApple));
  return exports;
}

}  // namespace

NODE_API_MODULE(idbridge, Init)
