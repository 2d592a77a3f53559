#include "core_placement.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "child_process.h"

namespace {

// The state and the core last run on of a task, from its stat file; false
// when the task is gone.
bool task_state(const std::string& stat_path, char& state, int& core) {
  std::ifstream file(stat_path);
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold anything: fields follow the last ')'.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 1));
  fields >> state;
  // After the state come fields 4 to 38; the core is field 39.
  std::string skipped;
  for (int field = 4; field <= 38; ++field) fields >> skipped;
  return static_cast<bool>(fields >> core);
}

}  // namespace

CorePlacement::CorePlacement(std::vector<pid_t> processes) : processes_(std::move(processes)) {
  if (processes_.empty()) return;
  sampler_ = std::thread([this] {
    own_thread_ = std::to_string(syscall(SYS_gettid));
    while (!stopping_.load()) {
      look();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
}

void CorePlacement::look() {
  std::map<int, int> running_on;  // core -> running tasks
  int running = 0;
  for (pid_t pid : processes_) {
    for (const std::string& id : thread_ids_of(pid)) {
      if (id == own_thread_) continue;
      char state = 0;
      int core = -1;
      const std::string stat = "/proc/" + std::to_string(pid) + "/task/" + id + "/stat";
      if (!task_state(stat, state, core) || state != 'R') continue;
      ++running_on[core];
      ++running;
    }
  }
  if (running != 4) return;
  ++looks_with_four_;
  for (const auto& [core, count] : running_on) {
    if (count >= 3) ++uneven_looks_;
  }
}

CorePlacement::~CorePlacement() { stop_and_tell_uneven(); }

bool CorePlacement::stop_and_tell_uneven() {
  stopping_.store(true);
  if (sampler_.joinable()) sampler_.join();
  return looks_with_four_ > 0 && uneven_looks_ * 2 > looks_with_four_;
}
