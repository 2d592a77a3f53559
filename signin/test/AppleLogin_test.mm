// AppleLogin on its own, for what the script-facing tests cannot see: the
// dictionary's six entries, the error object handed over unchanged, and a
// success without credential reported as an error.

#import "AppleLogin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "stand_in_platform.h"

// Tells when an AppleLogin is freed.
@interface TrackedAppleLogin : AppleLogin
@end

static std::atomic<int> tracked_deallocs{0};

@implementation TrackedAppleLogin
- (void)dealloc {
  ++tracked_deallocs;
  [super dealloc];
}
@end

namespace {

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  int success_calls = 0;
  int error_calls = 0;
  NSDictionary *credential = nil;
  NSError *error = nil;

  ~Outcome() {
    [credential release];
    [error release];
  }

  bool wait_for_one_call() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [this] { return success_calls + error_calls > 0; });
  }
};

// Scripts the platform's answer and starts a sign-in whose handlers record into `outcome`.
void start(Outcome &outcome, const stand_in::scripted_outcome &answer) {
  stand_in::script_next_outcome(answer);
  @autoreleasepool {
    AppleLogin *login = [[TrackedAppleLogin alloc] initWithWindow:nil];
    [login initiateLoginProcess:^(NSDictionary *credential) {
      std::lock_guard<std::mutex> lock(outcome.mutex);
      ++outcome.success_calls;
      outcome.credential = [credential retain];
      outcome.changed.notify_all();
    }
        errorHandler:^(NSError *error) {
          std::lock_guard<std::mutex> lock(outcome.mutex);
          ++outcome.error_calls;
          outcome.error = [error retain];
          outcome.changed.notify_all();
        }];
    [login release];
  }
}

// Until the platform has finished answering (its thread ends after the handler).
void wait_until_answered() {
  for (int i = 0; i < 500 && stand_in::answers_in_flight() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Until a handler was called and the platform has finished answering.
bool wait_for_answer(Outcome &outcome) {
  const bool called = outcome.wait_for_one_call();
  wait_until_answered();
  return called;
}

class AppleLoginTest : public testing::Test {
 protected:
  void SetUp() override { stand_in::reset(); }
};

TEST_F(AppleLoginTest, TheCredentialDictionaryAlwaysHasSixStrings) {
  stand_in::scripted_outcome scripted;
  scripted.given_name = "Ada";
  scripted.family_name = "Lovelace";
  scripted.identity_token = std::string("\xff\xfe", 2);  // not UTF-8
  scripted.authorization_code = "code";

  Outcome outcome;
  start(outcome, scripted);
  ASSERT_TRUE(wait_for_answer(outcome));
  EXPECT_EQ(outcome.error_calls, 0);
  ASSERT_EQ(outcome.success_calls, 1);
  @autoreleasepool {
    NSDictionary *expected = [NSDictionary dictionaryWithObjectsAndKeys:@"Ada", @"firstName", @"", @"middleName",
                                                                        @"Lovelace", @"lastName", @"", @"email", @"",
                                                                        @"idToken", @"code", @"code", nil];
    EXPECT_TRUE([outcome.credential isEqualToDictionary:expected]) << [[outcome.credential description] UTF8String];
  }
}

TEST_F(AppleLoginTest, AnErrorIsHandedOverUnchanged) {
  stand_in::scripted_outcome scripted;
  scripted.kind = stand_in::outcome_kind::failure;
  scripted.error_code = 1001;
  scripted.error_description = "canceled";

  Outcome outcome;
  start(outcome, scripted);
  ASSERT_TRUE(wait_for_answer(outcome));
  EXPECT_EQ(outcome.success_calls, 0);
  ASSERT_EQ(outcome.error_calls, 1);
  @autoreleasepool {
    EXPECT_TRUE([[outcome.error domain] isEqualToString:ASAuthorizationErrorDomain]);
    EXPECT_EQ([outcome.error code], 1001);
    EXPECT_TRUE([[outcome.error localizedDescription] isEqualToString:@"canceled"]);
  }
}

TEST_F(AppleLoginTest, ASuccessWithoutCredentialIsReportedAsAnInvalidResponse) {
  stand_in::scripted_outcome scripted;
  scripted.kind = stand_in::outcome_kind::success_without_credential;
  const long live_before = stand_in::live_objects();

  Outcome outcome;
  start(outcome, scripted);
  ASSERT_TRUE(wait_for_answer(outcome));
  EXPECT_EQ(outcome.success_calls, 0);
  ASSERT_EQ(outcome.error_calls, 1);
  @autoreleasepool {
    EXPECT_TRUE([[outcome.error domain] isEqualToString:ASAuthorizationErrorDomain]);
    EXPECT_EQ([outcome.error code], ASAuthorizationErrorInvalidResponse);
    EXPECT_GT([[outcome.error localizedDescription] length], 0u);
  }
  EXPECT_EQ(stand_in::observed_requests().size(), 1u);
  // The request is over: nothing it created stays alive.
  EXPECT_EQ(stand_in::live_objects(), live_before);
}

TEST_F(AppleLoginTest, AnObjectLivesUntilItsRequestEndsAndNoLonger) {
  const long live_before = stand_in::live_objects();
  const int freed_before = tracked_deallocs;
  stand_in::scripted_outcome scripted;
  scripted.delay_ms = 50;

  Outcome outcome;
  start(outcome, scripted);
  // The caller has let go of it; the request in flight keeps it.
  EXPECT_EQ(tracked_deallocs, freed_before);
  ASSERT_TRUE(wait_for_answer(outcome));
  EXPECT_EQ(tracked_deallocs, freed_before + 1);
  EXPECT_EQ(stand_in::live_objects(), live_before);
}

TEST_F(AppleLoginTest, ThePresentationAnchorIsTheWindowAsGiven) {
  uintptr_t window_address = 0;
  void *view = stand_in::make_view(true, &window_address);
  NSWindow *window = [static_cast<NSView *>(view) window];
  AppleLogin *login = [[AppleLogin alloc] initWithWindow:window];
  EXPECT_EQ([login presentationAnchorForAuthorizationController:nil], window);
  [login setWindow:nil];
  EXPECT_EQ([login presentationAnchorForAuthorizationController:nil], nil);
  [login release];
  stand_in::release_view(view);
}

}  // namespace

// What the Objective-C runtime allocates while it sets classes up (method
// tables, objects made by +initialize) lives as long as the process; every such
// allocation has the runtime library on its stack, and no other one does.
// The same holds for the user defaults object that the stand-in platform has
// Foundation create once, before its first answer thread.
// The full unwinder is needed to see the runtime's frames.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libobjc.so.4\n"
         "leak:set_up_foundation_defaults\n";
}
extern "C" const char *__asan_default_options() { return "fast_unwind_on_malloc=0"; }
