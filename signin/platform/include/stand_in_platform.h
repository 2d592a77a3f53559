#pragma once

// Control surface of the stand-in platform: tests script what the "operating
// system" answers to the next authorization requests and observe what was asked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stand_in {

enum class outcome_kind {
  success,                     // an authorization carrying an Apple ID credential
  success_without_credential,  // an authorization whose credential is nil
  failure,                     // an NSError in ASAuthorizationErrorDomain
  never,                       // the request never completes
};

struct scripted_outcome {
  outcome_kind kind = outcome_kind::success;
  /// Credential fields; an absent one is nil. Name parts need `has_full_name`.
  std::optional<std::string> user;
  /// The state the credential carries back; by default the request's own.
  std::optional<std::string> returned_state;
  /// The scopes the user granted; by default the ones requested.
  std::optional<std::vector<std::string>> authorized_scopes;
  long real_user_status = 2;  // ASUserDetectionStatusLikelyReal
  bool has_full_name = true;
  std::optional<std::string> given_name, middle_name, family_name, email;
  /// Raw bytes of the identity token and authorization code (need not be UTF-8).
  std::optional<std::string> identity_token, authorization_code;
  long error_code = 0;
  std::string error_description;
  /// How long the "operating system" takes before it answers.
  int delay_ms = 0;
};

/// Queues the answer to a later request; requests take answers in order. A
/// request performed while no answer was queued waits for the next one.
void script_next_outcome(const scripted_outcome& outcome);

/// What one request asked for, as the controller saw it when it presented.
struct observed_request {
  std::vector<std::string> scopes;
  uintptr_t anchor = 0;  // the window returned as presentation anchor (0: nil)
  bool delegate_set = false;
  bool presentation_provider_set = false;
  std::optional<std::string> nonce, state;
  /// The request's operation ("implicit" unless set: "login", "refresh", "logout") and its user.
  std::string operation;
  std::optional<std::string> user;
  /// performRequests ran on the main thread (AppKit's rule on the Mac).
  bool on_main_thread = false;
};

/// What the provider answers when asked for the credential state of one user
/// (users never scripted: "not found").
struct credential_state_answer {
  long state = 2;  // ASAuthorizationAppleIDProviderCredentialNotFound
  bool is_error = false;
  long error_code = 0;
  std::string error_description;
};

void script_credential_state(const std::string& user, const credential_state_answer& answer);

/// Requests that were performed so far, oldest first.
std::vector<observed_request> observed_requests();

/// Forgets observed requests and queued answers; requests still waiting for an
/// answer never get one.
void reset();

/// A new view (retained, owned by the caller) in a new window, or in none.
void* make_view(bool in_window, uintptr_t* window);

/// Releases a view made by make_view, and its window.
void release_view(void* view);

/// An object that is neither a view nor a window (retained, owned by the caller),
/// as a careless host might pass; released with release_view.
void* make_plain_object();

/// Stand-in platform objects alive right now (requests, controllers, credentials...).
long live_objects();

/// Requests performed whose answer has not been delivered yet (excluding
/// "never"), and revocations not yet posted.
long answers_in_flight();

/// Posts the credential-revoked notification, as the system does when the user
/// revokes the app's use of Sign in with Apple (on a thread of its own).
void post_credential_revoked();

}  // namespace stand_in
