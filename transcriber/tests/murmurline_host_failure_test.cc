// murmurline when the host misbehaves: streams cut anywhere, garbage, input
// or output closed at awkward moments, frames trickling in. Every run must end
// as documented, promptly, print no event wrongly and lose nothing the host
// delivered in full.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "event_lines.h"
#include "frame_writer.h"
#include "murmurline_harness.h"

namespace {

// One pass per frame of 200 ms (the library needs more than 100 ms), every
// pass final, nothing carried.
constexpr size_t frame_samples = 3200;
const std::vector<std::string> one_pass_per_frame = {"--step", "200", "--length", "400", "--keep", "0"};

// " Hello world." from the start of every window.
std::string model_at_start() { return generated_model("hello-at-start.bin", {{" Hello", " world."}, 0.0, 1.0, "en"}); }

std::vector<std::string> args_with(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"-m", model_at_start()};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The events of a run in which `complete` frames arrived whole, each making one final event.
std::vector<std::string> expected_events(int complete) {
  std::vector<std::string> events = {ready_line};
  for (int i = 0; i < complete; ++i) {
    events.push_back(segment_line(i, i * 20, i * 20 + 20, " Hello world.", false));
  }
  events.push_back(done_line);
  return events;
}

// The program ends within a few 500 ms deadlines and a pass of its input's end;
// the ceiling is what a loaded shared machine needs, and only a program that
// waits for data that will never come reaches it.
constexpr double prompt_end_seconds = 30.0;

TEST(HostFailure, AStreamCutAtAnyByteEndsCleanlyWithEveryWholeFrame) {
  std::string recording;
  std::vector<size_t> frame_ends;
  for (const std::string& frame : silent_frames(3, frame_samples)) {
    recording += frame;
    frame_ends.push_back(recording.size());
  }
  // Every byte of a header that follows a whole frame (the timestamp and the
  // length are read apart); in each frame, its header, its payload, its last
  // byte and its end.
  std::set<size_t> cuts = {0};
  for (size_t at = 1; at <= 12; ++at) cuts.insert(frame_ends[0] + at);
  size_t frame_start = 0;
  for (size_t end : frame_ends) {
    for (size_t cut : {frame_start + 6, (frame_start + end) / 2, end - 1, end}) cuts.insert(cut);
    frame_start = end;
  }
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at byte " + std::to_string(cut));
    int complete = 0;
    while (complete < 3 && frame_ends[static_cast<size_t>(complete)] <= cut) ++complete;
    const run_result run = run_murmurline(args_with(one_pass_per_frame), {recording.substr(0, cut)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.events, expected_events(complete));
    EXPECT_LT(run.seconds_after_input_ended, prompt_end_seconds);
  }
}

TEST(HostFailure, GarbageStreamsEndCleanly) {
  std::mt19937 random(20261216);
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    std::string garbage(random() % 20000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    // Small lengths now and then, so that some garbage frames get through.
    for (size_t at = 8; at + 4 <= garbage.size(); at += 997) {
      const uint32_t length = static_cast<uint32_t>(4 * (random() % 800));
      garbage.replace(at, 4, reinterpret_cast<const char*>(&length), 4);
    }
    const run_result run = run_murmurline(args_with(one_pass_per_frame), {garbage});
    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.events.size(), 2u);
    EXPECT_EQ(run.events.front(), ready_line);
    EXPECT_EQ(run.events.back(), done_line);
    for (size_t e = 1; e + 1 < run.events.size(); ++e) {
      EXPECT_EQ(run.events[e].rfind("{\"type\":\"segment\",\"index\":" + std::to_string(e - 1) + ",", 0), 0u);
    }
    EXPECT_LT(run.seconds_after_input_ended, prompt_end_seconds);
  }
}

TEST(HostFailure, InputClosedInMidFrameKeepsTheWholeFramesBeforeIt) {
  std::string bytes;
  for (const std::string& frame : silent_frames(2, frame_samples)) bytes += frame;
  bytes += silent_frames(1, frame_samples)[0].substr(0, 3000);
  const run_result run = run_murmurline(args_with(one_pass_per_frame), {bytes});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.events, expected_events(2));
}

TEST(HostFailure, InputClosedInMidPassStillGetsThatPassAndDone) {
  // A tiny-shaped model makes the pass last long enough to close the input during it.
  const std::string slow = temp_file("tiny.bin");
  ASSERT_TRUE(write_test_model(slow, tiny_model_shape(false), {{" Hello", " world."}, 0.0, 1.0, "en"}));
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", slow, "-t", "2", "--step", "200", "--length", "400", "--keep", "0"}));
  std::string line;
  ASSERT_TRUE(child.next_line(line, 300000));
  child.write_input(silent_frames(1, frame_samples)[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0);
  EXPECT_EQ(lines_of(child.out), (std::vector<std::string>{ready_line, segment_line(0, 0, 20, " Hello world.", false), done_line}));
}

TEST(HostFailure, OutputClosedByTheHostIsNoCrash) {
  // The host stops reading and closes its end of standard output; the
  // program's later events go nowhere, and it still ends normally.
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", model_at_start(), "--step", "200", "--length", "400"}));
  std::string line;
  ASSERT_TRUE(child.next_line(line, 300000));
  child.close_output();
  for (const std::string& frame : silent_frames(5, frame_samples)) child.write_input(frame);
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0) << child.err;
}

TEST(HostFailure, AFrameStalledPastTheDeadlineIsLostAndTheStreamGoesOn) {
  // One whole frame; then a frame whose payload stops 1200 bytes short while the
  // host stays silent far longer than the 500 ms deadline; then the missing
  // bytes (zeros: a hundred 12-byte headers of length 0, each refused) and two
  // more whole frames. The stalled frame is lost; nothing else is.
  const std::vector<std::string> frames = silent_frames(4, frame_samples);
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", model_at_start(), "--step", "200", "--length", "400", "--keep", "0"}));
  std::string line;
  ASSERT_TRUE(child.next_line(line, 300000));
  child.write_input(frames[0]);
  ASSERT_TRUE(child.next_line(line, 300000));  // the program is idle again, waiting for frames
  const std::string& stalled = frames[1];
  child.write_input(stalled.substr(0, stalled.size() - 1200));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  child.write_input(stalled.substr(stalled.size() - 1200) + frames[2] + frames[3]);
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0);
  const std::vector<std::string> events = lines_of(child.out);
  ASSERT_EQ(events.size(), 5u) << child.out << child.err;
  EXPECT_EQ(events[1], segment_line(0, 0, 20, " Hello world.", false));
  // The frames after the gap keep their own timestamps: 40 and 60 hundredths.
  EXPECT_EQ(events[2], segment_line(1, 40, 60, " Hello world.", false));
  EXPECT_EQ(events[3], segment_line(2, 60, 80, " Hello world.", false));
}

TEST(HostFailure, UnframedAudioIsNamedOnceAndTheRunEndsAsBefore) {
  // What `sox in.wav -t raw -e float -b 32 - | murmurline` sends: bare samples.
  // Read as headers, their bytes give lengths of 0 (silence) or far beyond the limit.
  std::vector<float> speech_like(48000);
  for (size_t i = 0; i < speech_like.size(); ++i) speech_like[i] = i % 7 == 0 ? 0.5f : 0.0f;
  const std::string raw(reinterpret_cast<const char*>(speech_like.data()), speech_like.size() * sizeof(float));
  const run_result r = run_murmurline(args_with({}), {raw});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, expected_events(0));
  const std::string warning = "warning: the input does not look like timestamped frames";
  ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, r.err.find(warning) + 1), std::string::npos) << "said more than once";
}

TEST(HostFailure, HostileSampleValuesAndTimesAreSaidOnceAndTheRunGoesOn) {
  // Every frame holds NaN, the infinities and values far beyond full scale;
  // the middle one is stamped where no time can be counted and is dropped.
  std::vector<float> hostile(frame_samples, 0.1F);
  hostile[0] = std::numeric_limits<float>::quiet_NaN();
  hostile[1] = std::numeric_limits<float>::infinity();
  hostile[2] = -std::numeric_limits<float>::infinity();
  hostile[3] = 1e30F;
  const std::vector<std::string> frames = {encode_frame(200, hostile), encode_frame(INT64_MAX, hostile),
                                           encode_frame(400, hostile)};
  const run_result r = run_murmurline(args_with(one_pass_per_frame), frames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, expected_events(2));
  for (const char* warning : {"warning: the input holds samples that are not finite numbers",
                              "warning: the input holds samples beyond full scale",
                              "warning: dropped a frame stamped 9223372036854775807 ms"}) {
    ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(warning, r.err.find(warning) + 1), std::string::npos) << warning << ": said more than once";
  }
}

TEST(HostFailure, FramesStampedBeforeTheClocksZeroAreSaidOnceAndNoEventLosesItsTime) {
  // Stamped -5 s to -1 s, then one whose audio would start 100 ms before zero: each read start 0, end 0 once.
  const std::vector<float> audio(frame_samples, 0.1F);
  std::vector<std::string> frames;
  for (int64_t stamp = -5000; stamp <= -1000; stamp += 1000) frames.push_back(encode_frame(stamp, audio));
  frames.push_back(encode_frame(100, audio));
  frames.push_back(encode_frame(200, audio));
  frames.push_back(encode_frame(400, audio));
  const run_result r = run_murmurline(args_with(one_pass_per_frame), frames);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, expected_events(2));
  const std::string warning = "warning: dropped a frame stamped -5000 ms holding 3200 samples";
  ASSERT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("warning: dropped a frame", r.err.find(warning) + 1), std::string::npos) << "said more than once";
}

TEST(HostFailure, EachEventReachesTheHostWhileTheInputStaysOpen) {
  // A host that keeps its end open must see every event as it is made, not at the end.
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", model_at_start(), "--step", "200", "--length", "1000"}));
  std::string line;
  ASSERT_TRUE(child.next_line(line, 300000));
  const std::vector<std::string> frames = silent_frames(2, frame_samples);
  for (size_t i = 0; i < frames.size(); ++i) {
    child.write_input(frames[i]);
    ASSERT_TRUE(child.next_line(line, 300000)) << "no event for frame " << i << " while the input is open";
    EXPECT_EQ(line, segment_line(static_cast<int>(i), 0, static_cast<int64_t>(i + 1) * 20, " Hello world.", true));
  }
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0);
}

TEST(HostFailure, AFrameArrivingInPiecesArrivesWhole) {
  const std::string frame = silent_frames(1, frame_samples)[0];
  ChildProcess child;
  ASSERT_TRUE(child.start({MURMURLINE_PATH, "-m", model_at_start(), "--step", "200", "--length", "400", "--keep", "0"}));
  std::string line;
  ASSERT_TRUE(child.next_line(line, 300000));
  // Inside the timestamp, inside the length, inside the payload: each piece
  // goes out once the program has read the one before, so every part of the
  // frame takes a read of its own.
  size_t from = 0;
  for (size_t to : {size_t{5}, size_t{10}, frame.size() / 2, frame.size()}) {
    ASSERT_TRUE(child.write_input(frame.substr(from, to - from)));
    ASSERT_TRUE(wait_until_read(child.input_fd(), 300000));
    from = to;
  }
  child.close_input();
  EXPECT_EQ(child.wait(300000), 0);
  EXPECT_EQ(lines_of(child.out), (std::vector<std::string>{ready_line, segment_line(0, 0, 20, " Hello world.", false), done_line})) << child.err;
}

}  // namespace
