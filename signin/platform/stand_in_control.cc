// The stand-in platform's control addon: lets tests (ours, and a host's through
// idbridge/testing) script what the "operating system" answers and see what it
// was asked. Shares the one stand-in library with idbridge.node.

#include <napi.h>

#include <cstring>

#include "stand_in_platform.h"

namespace {

// Translates between JavaScript values and the stand_in functions: spec objects become scripted
// outcomes or credential states, and observed requests, views and counts come back as JavaScript
// values. Nothing is kept here between calls; queued answers and recorded requests live behind
// stand_in, so a test scripts an answer, lets a request take it, then reads what was asked. Views
// and plain objects cross as Buffers holding a raw address, which the caller later hands back for
// release.
std::optional<std::string> optional_bytes(const Napi::Object& spec, const char* key) {
  Napi::Value value = spec.Get(key);
  // Bytes are taken by length, so a token or code may contain zero bytes or invalid UTF-8.
  if (value.IsBuffer()) {
    Napi::Buffer<char> buffer = value.As<Napi::Buffer<char>>();
    return std::string(buffer.Data(), buffer.Length());
  }
  if (value.IsString()) return value.As<Napi::String>().Utf8Value();
  // A missing key, null or a number counts as absent, while an empty string or Buffer is present
  // with length 0.
  return std::nullopt;
}

// Starts from the defaults of scripted_outcome and overwrites only what the spec gives: { kind:
// "success" } alone keeps real_user_status 2 and delay_ms 0.
Napi::Value ScriptNext(const Napi::CallbackInfo& info) {
  Napi::Object spec = info[0].As<Napi::Object>();
  stand_in::scripted_outcome outcome;
  const std::string kind = spec.Get("kind").As<Napi::String>().Utf8Value();
  // Any other string, a misspelt kind included, ends in the last branch and scripts a request that
  // never completes.
  if (kind == "success") outcome.kind = stand_in::outcome_kind::success;
  else if (kind == "noCredential") outcome.kind = stand_in::outcome_kind::success_without_credential;
  else if (kind == "failure") outcome.kind = stand_in::outcome_kind::failure;
  else outcome.kind = stand_in::outcome_kind::never;
  // The flag is inverted so that leaving it out (undefined, hence false) keeps the full name.
  outcome.has_full_name = !spec.Get("noFullName").ToBoolean().Value();
  outcome.user = optional_bytes(spec, "user");
  outcome.returned_state = optional_bytes(spec, "returnedState");
  if (spec.Get("authorizedScopes").IsArray()) {
    Napi::Array scopes = spec.Get("authorizedScopes").As<Napi::Array>();
    // Created before the loop so that an empty array means no scopes granted; left unset, it would
    // mean the ones requested.
    outcome.authorized_scopes.emplace();
    for (uint32_t i = 0; i < scopes.Length(); ++i) {
      outcome.authorized_scopes->push_back(scopes.Get(i).As<Napi::String>().Utf8Value());
    }
  }
  if (spec.Get("realUserStatus").IsNumber()) {
    outcome.real_user_status = spec.Get("realUserStatus").As<Napi::Number>().Int64Value();
  }
  outcome.given_name = optional_bytes(spec, "givenName");
  outcome.middle_name = optional_bytes(spec, "middleName");
  outcome.family_name = optional_bytes(spec, "familyName");
  outcome.email = optional_bytes(spec, "email");
  outcome.identity_token = optional_bytes(spec, "identityToken");
  outcome.authorization_code = optional_bytes(spec, "authorizationCode");
  if (spec.Get("errorCode").IsNumber()) outcome.error_code = spec.Get("errorCode").As<Napi::Number>().Int64Value();
  if (spec.Get("errorDescription").IsString()) {
    outcome.error_description = spec.Get("errorDescription").As<Napi::String>().Utf8Value();
  }
  if (spec.Get("delayMs").IsNumber()) outcome.delay_ms = spec.Get("delayMs").As<Napi::Number>().Int32Value();
  stand_in::script_next_outcome(outcome);
  return info.Env().Undefined();
}

Napi::Value Requests(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  // One snapshot serves the whole loop, so the list's length and entries agree even if another
  // request is performed meanwhile.
  const std::vector<stand_in::observed_request> requests = stand_in::observed_requests();
  Napi::Array list = Napi::Array::New(env, requests.size());
  for (uint32_t i = 0; i < requests.size(); ++i) {
    Napi::Object entry = Napi::Object::New(env);
    Napi::Array scopes = Napi::Array::New(env, requests[i].scopes.size());
    for (uint32_t k = 0; k < requests[i].scopes.size(); ++k) scopes.Set(k, requests[i].scopes[k]);
    entry.Set("scopes", scopes);
    // A BigInt because a 64-bit address can exceed 2^53, beyond which a Number loses integers; it
    // compares directly with the window from MakeView, and 0n is nil.
    entry.Set("anchor", Napi::BigInt::New(env, static_cast<uint64_t>(requests[i].anchor)));
    entry.Set("delegateSet", requests[i].delegate_set);
    entry.Set("presentationProviderSet", requests[i].presentation_provider_set);
    entry.Set("onMainThread", requests[i].on_main_thread);
    const auto optional_text = [&](const std::optional<std::string>& text) -> Napi::Value {
      // Undefined rather than "" lets a test tell a nil nonce from an empty one.
      return text ? Napi::String::New(env, *text) : env.Undefined();
    };
    entry.Set("nonce", optional_text(requests[i].nonce));
    entry.Set("state", optional_text(requests[i].state));
    entry.Set("operation", requests[i].operation);
    entry.Set("user", optional_text(requests[i].user));
    list.Set(i, entry);
  }
  return list;
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  stand_in::reset();
  return info.Env().Undefined();
}

// A native view handle as the host passes it: 8 bytes holding the view's address.
Napi::Value MakeView(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  uintptr_t window = 0;
  void* view = stand_in::make_view(info[0].ToBoolean().Value(), &window);
  // Copies the pointer's own bytes, not the view, because the local variable is gone after the
  // return. The Buffer does not own the view: collecting it releases nothing.
  Napi::Buffer<uint8_t> handle = Napi::Buffer<uint8_t>::Copy(env, reinterpret_cast<uint8_t*>(&view), sizeof view);
  Napi::Object result = Napi::Object::New(env);
  result.Set("handle", handle);
  result.Set("window", Napi::BigInt::New(env, static_cast<uint64_t>(window)));
  return result;
}

// scriptCredentialState(user, { state } or { errorCode, errorDescription }).
Napi::Value ScriptCredentialState(const Napi::CallbackInfo& info) {
  Napi::Object spec = info[1].As<Napi::Object>();
  stand_in::credential_state_answer answer;
  if (spec.Get("state").IsNumber()) answer.state = spec.Get("state").As<Napi::Number>().Int64Value();
  // The presence of a numeric errorCode, even 0, makes the answer an error; errorDescription is
  // then read as a string without a check.
  if (spec.Get("errorCode").IsNumber()) {
    answer.is_error = true;
    answer.error_code = spec.Get("errorCode").As<Napi::Number>().Int64Value();
    answer.error_description = spec.Get("errorDescription").As<Napi::String>().Utf8Value();
  }
  stand_in::script_credential_state(info[0].As<Napi::String>().Utf8Value(), answer);
  return info.Env().Undefined();
}

// A handle holding the address of an object that is neither view nor window.
Napi::Value MakePlainObject(const Napi::CallbackInfo& info) {
  void* object = stand_in::make_plain_object();
  return Napi::Buffer<uint8_t>::Copy(info.Env(), reinterpret_cast<uint8_t*>(&object), sizeof object);
}

Napi::Value ReleaseView(const Napi::CallbackInfo& info) {
  Napi::Buffer<uint8_t> handle = info[0].As<Napi::Buffer<uint8_t>>();
  void* view = nullptr;
  // Reverses the copy in MakeView and MakePlainObject, so the Buffer must hold at least a
  // pointer's bytes. It still holds the old address afterwards and must not be released twice.
  memcpy(&view, handle.Data(), sizeof view);
  stand_in::release_view(view);
  return info.Env().Undefined();
}

Napi::Value LiveObjects(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(stand_in::live_objects()));
}

Napi::Value AnswersInFlight(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(stand_in::answers_in_flight()));
}

// The notification goes out on another thread, so it may still be pending on return;
// answersInFlight counts it until it is posted.
Napi::Value PostCredentialRevoked(const Napi::CallbackInfo& info) {
  stand_in::post_credential_revoked();
  return info.Env().Undefined();
}

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  exports.Set("postCredentialRevoked", Napi::Function::New(env, PostCredentialRevoked));
  exports.Set("scriptNext", Napi::Function::New(env, ScriptNext));
  exports.Set("requests", Napi::Function::New(env, Requests));
  exports.Set("reset", Napi::Function::New(env, Reset));
  exports.Set("makeView", Napi::Function::New(env, MakeView));
  exports.Set("releaseView", Napi::Function::New(env, ReleaseView));
  exports.Set("scriptCredentialState", Napi::Function::New(env, ScriptCredentialState));
  exports.Set("makePlainObject", Napi::Function::New(env, MakePlainObject));
  exports.Set("liveObjects", Napi::Function::New(env, LiveObjects));
  exports.Set("answersInFlight", Napi::Function::New(env, AnswersInFlight));
  return exports;
}

}  // namespace

NODE_API_MODULE(stand_in_control, Init)
