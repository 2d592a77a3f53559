// The model-making tool refuses calls that would write a file nobody meant.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "murmurline_harness.h"

namespace {

struct tool_run {
  int status;
  std::string out;
  std::string err;
};

// A tool that cannot be started gives status -1, which matches neither the 0 nor the 2 the tests
// expect, so the failure shows up with "could not start" in the printed error.
tool_run make_test_model(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TOOL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child;
  if (!child.start(argv)) return {-1, "", "could not start"};
  child.close_input();
  const int status = child.wait(60000);
  return {status, child.out, child.err};
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// All cases share one path and nothing deletes it in between, so a case that did write the file
// would fail the later ones too. In the "--tiny" case the path comes second, which shows that the
// tool does not go on to take the next word as OUT.
TEST(MakeTestModel, MistakenCallsWriteNothingAndSayWhy) {
  const std::string out = temp_file("refused.bin");
  struct call_case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
  };
  const std::vector<call_case> cases = {
      {"no words", {out}, "no TOKEN given: the model would never say anything"},
      {"only options", {out, "--tiny", "--start", "0.5"}, "no TOKEN given"},
      {"an option as OUT", {"--tiny", out, " Hello"}, "OUT must be a file name, not --tiny"},
      {"an unknown option", {out, "--tinny", " Hello"}, "unknown option --tinny"},
      {"a missing value", {out, " Hello", "--start"}, "no value for --start"},
      {"seconds that are not", {out, "--end", "soon", " Hello"}, "--end needs seconds, not soon"},
      {"no OUT", {}, "no OUT file given"},
  };
  for (const call_case& c : cases) {
    const tool_run run = make_test_model(c.args);
    EXPECT_EQ(run.status, 2) << c.name;
    // Only a part of the message has to match, because the usage text is expected in the same
    // output.
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("usage: make_test_model OUT"), std::string::npos) << c.name;
    EXPECT_FALSE(exists(out)) << c.name;
  }
}

TEST(MakeTestModel, HelpIsPrintedAndNoFileIsNamedAfterIt) {
  const tool_run run = make_test_model({"--help"});
  EXPECT_EQ(run.status, 0);
  // With a start position of 0, rfind matches only at the very beginning, so the help must be the
  // first thing printed.
  EXPECT_EQ(run.out.rfind("usage: make_test_model OUT", 0), 0u) << run.out;
  EXPECT_FALSE(exists("--help"));

  const std::string dashed = temp_file("dashed.bin");
  // After "--" the word "-5" has to count as a token, although it begins like an option.
  const tool_run tokens = make_test_model({dashed, "--", "-5", " degrees"});
  EXPECT_EQ(tokens.status, 0) << tokens.err;
  EXPECT_TRUE(exists(dashed));
}

}  // namespace
