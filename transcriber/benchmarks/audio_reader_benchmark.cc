// Frame reader throughput through a real pipe, as a multiple of real time, for
// small and for the largest frames, beside a plain memcpy of the same bytes.
//
//   audio_reader_benchmark

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_reader.h"
#include "frame_writer.h"

namespace {

// User plus system time of this process alone: the forked writer's share is not included.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void measure(const char* label, size_t frame_samples, int frames) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t writer = fork();
  if (writer == 0) {
    close(fds[0]);
    const std::string frame = encode_frame(1, std::vector<float>(frame_samples, 0.25f));
    for (int i = 0; i < frames; ++i) write_all(fds[1], frame);
    // _exit skips the flushing of stdio buffers, which would print an earlier row a second time if
    // it was still buffered at the fork.
    _exit(0);
  }
  // The pipe ends only when every copy of its write end is closed; with this one open the reading
  // loop would never finish.
  close(fds[1]);
  // The reader takes its input from standard input only, so the pipe is put in its place and the
  // old descriptor kept for later.
  const int saved = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);

  TimestampedAudioReader reader;
  reader.init();
  std::vector<float> samples;
  int64_t timestamp = 0;
  int got = 0;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  while (reader.is_open) {
    // A timeout also returns 0, so only is_open ends the loop.
    if (reader.read_timestamped_audio(samples, timestamp, 500) > 0) ++got;
  }
  const double cpu = cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  waitpid(writer, nullptr, 0);
  dup2(saved, STDIN_FILENO);
  close(saved);

  // Baseline: copying the same payload bytes once, in memory.
  std::vector<float> source(frame_samples, 0.25f), target(frame_samples);
  const auto copy_start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    memcpy(target.data(), source.data(), frame_samples * sizeof(float));
    // Tells the compiler that the target is read, so the copies can't be optimised away.
    __asm__ __volatile__("" : : "r"(target.data()) : "memory");
  }
  const double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - copy_start).count();

  // At 16000 samples a second, 200000 frames of 160 samples are 2000 s of audio.
  const double audio_seconds = static_cast<double>(frame_samples) * frames / 16000.0;
  printf("%-14s frames %7d/%-7d  %10.0fx real time  cpu %8.2f us/frame  %8.3f s/GiB  (memcpy of the payload: %6.3f s/GiB, ratio %.1f)\n",
         label, got, frames, audio_seconds / wall, cpu / frames * 1e6,
         wall / (static_cast<double>(frame_samples) * frames * 4 / (1 << 30)),
         copy / (static_cast<double>(frame_samples) * frames * 4 / (1 << 30)), wall / copy);
}

}  // namespace

int main() {
  measure("10 ms frames", 160, 200000);
  measure("60 s frames", 960000, 100);
  return 0;
}
