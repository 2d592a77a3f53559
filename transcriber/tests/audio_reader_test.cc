#include "audio_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "child_process.h"
#include "frame_writer.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Puts the read end of a fresh pipe on standard input for the reader; the test
// writes the other end with the timing it wants.
class PipedStdin : public testing::Test {
 protected:
  void SetUp() override {
    saved_stdin_ = dup(STDIN_FILENO);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    writer_ = fds[1];
    ASSERT_TRUE(reader_.init());
  }

  void TearDown() override {
    finish_background();
    close_writer();
    dup2(saved_stdin_, STDIN_FILENO);
    close(saved_stdin_);
  }

  void send(const std::string& bytes) { ASSERT_TRUE(write_all(writer_, bytes)); }
  // For more than a pipe holds: written while the reader reads.
  void send_in_background(std::string bytes) {
    finish_background();
    background_written_ = false;
    background_ = std::thread([this, bytes = std::move(bytes)] {
      write_all(writer_, bytes);
      background_written_ = true;
    });
  }
  // Waits for the background writer. What the reader left unread (only after a
  // failed expectation) is drained, so that a failure never hangs the test.
  void finish_background() {
    if (!background_.joinable()) return;
    char scrap[65536];
    while (!background_written_) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      if (poll(&input, 1, 10) > 0 && read(STDIN_FILENO, scrap, sizeof scrap) <= 0) break;
    }
    background_.join();
  }
  void close_writer() {
    if (writer_ >= 0) close(writer_);
    writer_ = -1;
  }

  static std::string header(int64_t timestamp, uint32_t length) {
    std::string bytes(12, '\0');
    memcpy(&bytes[0], &timestamp, 8);
    memcpy(&bytes[8], &length, 4);
    return bytes;
  }

  static std::vector<float> ramp(size_t n) {
    std::vector<float> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(i) * 0.5f;
    return samples;
  }

  TimestampedAudioReader reader_;
  std::vector<float> samples_{1.0f, 2.0f};
  int64_t timestamp_ = 99;
  int writer_ = -1;
  int saved_stdin_ = -1;
  std::thread background_;
  std::atomic<bool> background_written_{true};
};

TEST_F(PipedStdin, AWholeFrameComesBackAsWritten) {
  const std::vector<float> sent = ramp(3200);
  send(encode_frame(123456, sent));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 3200u);
  EXPECT_EQ(timestamp_, 123456);
  EXPECT_EQ(samples_, sent);
  EXPECT_TRUE(reader_.is_open);
}

TEST_F(PipedStdin, PayloadLengthLimits) {
  const struct {
    uint32_t length;
    uint64_t result;
  } cases[] = {{4, 1}, {3840000, 960000}, {3840001, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // A refused length leaves any payload unread, so none is sent for those.
    send_in_background(header(7, c.length) + (c.result ? std::string(c.length, '\x01') : std::string()));
    EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), c.result);
    EXPECT_EQ(samples_.size(), c.result);
    EXPECT_TRUE(reader_.is_open);
  }
  // After a refused length the next frame follows straight after the 12 header bytes.
  send(encode_frame(8, ramp(2)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 2u);
  EXPECT_EQ(timestamp_, 8);
}

TEST_F(PipedStdin, ALengthThatIsNotWholeSamplesIsConsumedInFull) {
  send(header(5, 10) + std::string(10, '\0') + encode_frame(6, ramp(3)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 2u);
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 3u);
  EXPECT_EQ(timestamp_, 6);
}

TEST_F(PipedStdin, FramesWhoseLengthsAreNotWholeSamplesFollowEachOther) {
  // Lengths of 6, 6 and 9 bytes, then one stray byte: each frame's extra bytes
  // are consumed, so every next header is found.
  const unsigned char stream[] = {
      0x00, 0x01, 0x00, 0x2d, 0x7f, 0xff, 0xfc, 0xff, 0x06, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5a, 0x06, 0x00, 0x00, 0x00, 0x00, 0x20, 0x01, 0xfb,
      0x00, 0x00, 0xf6, 0x00, 0x03, 0x00, 0xff, 0xff, 0xff, 0xa5, 0x09, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00,
      0xdc, 0x00, 0x00, 0x00, 0xdc, 0x06, 0x00};
  send(std::string(reinterpret_cast<const char*>(stream), sizeof stream));
  close_writer();
  std::vector<uint64_t> counts;
  while (reader_.is_open) {
    const uint64_t got = reader_.read_timestamped_audio(samples_, timestamp_, 100);
    if (got) counts.push_back(got);
  }
  EXPECT_EQ(counts, (std::vector<uint64_t>{1, 1, 2}));
}

TEST_F(PipedStdin, ANegativeTimestampPassesThrough) {
  send(encode_frame(-1, ramp(1)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 1u);
  EXPECT_EQ(timestamp_, -1);
}

TEST_F(PipedStdin, AQuietInputTimesOutAndStaysOpen) {
  const clock_type::time_point start = clock_type::now();
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 200), 0u);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - start).count();
  EXPECT_GE(waited, 200);
  EXPECT_LT(waited, 30000);  // a ceiling only a hang reaches, even on a loaded machine
  EXPECT_TRUE(reader_.is_open);
  EXPECT_TRUE(samples_.empty());
  EXPECT_EQ(timestamp_, 0);
  // Nothing was consumed: a frame sent now arrives whole.
  send(encode_frame(1, ramp(4)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 200), 4u);
}

TEST_F(PipedStdin, AZeroDeadlineReturnsAtOnceWithoutReading) {
  send(encode_frame(1, ramp(4)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 0), 0u);
  EXPECT_TRUE(reader_.is_open);
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 4u);
}

TEST_F(PipedStdin, TheWriterClosingBetweenFramesEndsTheInput) {
  send(encode_frame(1, ramp(4)));
  close_writer();
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 4u);
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 0u);
  EXPECT_FALSE(reader_.is_open);
  // An ended input answers at once: far sooner than a deadline of a minute.
  const clock_type::time_point start = clock_type::now();
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 60000), 0u);
  EXPECT_LT(clock_type::now() - start, std::chrono::seconds(30));
}

TEST_F(PipedStdin, TheWriterClosingInMidFrameEndsTheInput) {
  const std::string frame = encode_frame(1, ramp(100));
  send(frame.substr(0, 200));
  close_writer();
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 0u);
  EXPECT_FALSE(reader_.is_open);
  EXPECT_TRUE(samples_.empty());
  EXPECT_EQ(timestamp_, 1);
}

TEST_F(PipedStdin, AHeaderCutShortIsLost) {
  send(std::string(5, '\x07'));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 100), 0u);
  EXPECT_TRUE(reader_.is_open);
  EXPECT_EQ(timestamp_, 0);
  // The five bytes are gone: what follows is read as a new frame.
  send(encode_frame(2, ramp(3)));
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, 500), 3u);
  EXPECT_EQ(timestamp_, 2);
}

TEST_F(PipedStdin, AFrameWrittenInPiecesArrivesWhole) {
  const std::vector<float> sent = ramp(1600);
  const std::string frame = encode_frame(42, sent);
  // Each piece goes out once the reader has taken the one before.
  std::thread writer([&] {
    for (size_t offset = 0; offset < frame.size(); offset += 1000) {
      write_all(writer_, frame.substr(offset, 1000));
      wait_until_read(writer_, 300000);
    }
  });
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, -1), 1600u);
  writer.join();
  EXPECT_EQ(samples_, sent);
}

TEST_F(PipedStdin, ReadBytesStopsAtItsCountAndItsDeadline) {
  send("abcdef");
  char buffer[8] = {};
  EXPECT_EQ(reader_.read_bytes(buffer, 4, 100), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(reader_.read_bytes(buffer, 8, 100), 2u);
  EXPECT_EQ(reader_.read_bytes(buffer, 0, 100), 0u);
  EXPECT_TRUE(reader_.is_open);
}

TEST_F(PipedStdin, WithoutADeadlineTheReaderWaitsForTheWholeFrame) {
  const std::string frame = encode_frame(9, ramp(8));
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_all(writer_, frame);
  });
  EXPECT_EQ(reader_.read_timestamped_audio(samples_, timestamp_, -1), 8u);
  writer.join();
}

}  // namespace
