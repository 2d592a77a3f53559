/*
 * Gives the tests their files, small generated models, audio frames and complete runs of the
 * program. One folder per process holds what temp_file names; write_file and generated_model build
 * on it, so their files go when that folder goes. run_murmurline keeps a fixed order: start the
 * child, read one line, write the input, close it, wait, then collect both outputs. The models and
 * the spoken frames are costly to make, so they are made once and reused.
 */
#include "murmurline_harness.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "frame_writer.h"
#include "spoken_speech.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* temp_dir_prefix = "murmurline-test-";

// Folders of earlier runs that were killed before they could remove their own
// (a test stopped at its ceiling): their process no longer exists.
void remove_folders_of_ended_runs(const fs::path& root) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(root, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(temp_dir_prefix, 0) != 0) continue;
    // strtol stops at the dash after the number: "murmurline-test-4242-Ab12Cd" gives 4242. A name
    // without a number gives 0, which the next line leaves alone.
    const long pid = strtol(name.c_str() + strlen(temp_dir_prefix), nullptr, 10);
    // Signal 0 only asks whether the process exists. EPERM would mean that it lives under another
    // user, so only ESRCH lets the folder be removed.
    if (pid > 0 && kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) fs::remove_all(entry.path(), error);
  }
}

// Named after this process, so that a later run can tell whether it is still running.
class TempDir {
 public:
  TempDir() {
    std::error_code error;
    fs::path root = fs::temp_directory_path(error);  // $TMPDIR, else /tmp
    if (error) root = "/tmp";
    remove_folders_of_ended_runs(root);
    std::string pattern = (root / (temp_dir_prefix + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp replaces the X's inside `pattern` itself, so path_ can take the name only
    // afterwards.
    if (!mkdtemp(pattern.data())) {
      ADD_FAILURE() << "cannot make a temporary folder in " << root << ": " << strerror(errno);
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

}  // namespace

std::string temp_file(const std::string& name) {
  // Made at the first call and destroyed at a normal exit, which removes the folder with
  // everything in it.
  static TempDir dir;
  return dir.file(name);
}

std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = temp_file(name);
  // The unnamed stream closes at the end of this statement, so the bytes are written out before
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string patched(std::string bytes, size_t offset, int32_t value) {
  // The caller keeps `offset` + 4 within `bytes`. memcpy works at any alignment and writes the
  // value in the machine's own byte order.
  memcpy(&bytes[offset], &value, sizeof value);
  return bytes;
}

std::string generated_model(const std::string& name, const test_model_script& script, bool multilingual) {
  const std::string path = temp_file(name);
  // The name alone decides: a second call with the same name and another script gets the first
  // model, so each script needs its own name.
  if (!fs::exists(path)) {
    test_model_shape shape;
    shape.multilingual = multilingual;
    EXPECT_TRUE(write_test_model(path, shape, script));
  }
  return path;
}

std::string english_model() { return generated_model("hello.bin", {{" Hello", " world."}, 0.2, 1.0, "en"}); }

run_result run_murmurline(const std::vector<std::string>& args, const std::vector<std::string>& input,
                          const std::vector<std::string>& environment) {
  std::vector<std::string> argv;
  if (!environment.empty()) {
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), environment.begin(), environment.end());
  }
  argv.push_back(MURMURLINE_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child;
  EXPECT_TRUE(child.start(argv));
  // The first line is "ready" once the model is loaded; a run that fails
  // before it prints nothing there, and its output simply ends.
  std::string first_line;
  child.next_line(first_line, 300000);
  for (const std::string& bytes : input) child.write_input(bytes);
  child.close_input();
  // Taken after the close, so the time spent loading the model and writing the input does not
  // count.
  const auto input_ended = std::chrono::steady_clock::now();
  run_result result;
  result.status = child.wait(300000);
  result.seconds_after_input_ended =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - input_ended).count();
  result.events = lines_of(child.out);
  result.err = child.err;
  return result;
}

std::vector<std::string> silent_frames(int count, size_t frame_samples, int64_t start_ms) {
  return encode_recording(std::vector<float>(static_cast<size_t>(count) * frame_samples, 0.0f), frame_samples,
                          start_ms);
}

const std::vector<std::string>& spoken_words_frames() {
  static const std::vector<std::string> frames = [] {
    const std::string dir = temp_file("spoken-words-speech");
    fs::create_directory(dir);
    return encode_recording(spoken_samples(spoken_words_sentences, dir), 1600, 0);
  }();
  return frames;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}
