#include "murmurline_harness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "child_process.h"
#include "frame_writer.h"

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/murmurline-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

}  // namespace

std::string temp_file(const std::string& name) {
  static TempDir dir;
  return dir.file(name);
}

std::string generated_model(const std::string& name, const test_model_script& script, bool multilingual) {
  const std::string path = temp_file(name);
  if (!fs::exists(path)) {
    test_model_shape shape;
    shape.multilingual = multilingual;
    EXPECT_TRUE(write_test_model(path, shape, script));
  }
  return path;
}

std::string english_model() { return generated_model("hello.bin", {{" Hello", " world."}, 0.2, 1.0, "en"}); }

run_result run_murmurline(const std::vector<std::string>& args, const std::vector<std::string>& input) {
  std::vector<std::string> argv = {MURMURLINE_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child;
  EXPECT_TRUE(child.start(argv));
  for (const std::string& bytes : input) child.write_input(bytes);
  child.close_input();
  run_result result;
  result.status = child.wait(60000);
  result.events = lines_of(child.out);
  result.err = child.err;
  return result;
}

std::vector<std::string> silent_frames(int count, size_t frame_samples, int64_t start_ms) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) {
    out.push_back(encode_frame(start_ms + i * static_cast<int64_t>(frame_samples) / 16,
                               std::vector<float>(frame_samples, 0.0f)));
  }
  return out;
}
