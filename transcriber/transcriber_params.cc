/*
 * Turns the argument vector into a `command_line_result`, through one table that ties each option
 * to the field it fills. Defaults are set first, then the arguments are read from left to right,
 * each value being converted, range-checked and stored. The window settings are adjusted last,
 * once every option is known. The first error, or a request for help, ends the reading at once
 * with `proceed` false and an exit status. A new option that takes a value or sets a flag needs a
 * table row and a line in the usage text.
 */
#include "transcriber_params.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// Leaves two hardware threads free on mid-sized machines: 7, 8 and 9 give 5, 6 and 7. From 10 up
// the result stays at 8. Below 7 it is 4, which also covers the unknown count 0 and machines with
// fewer than four threads.
int32_t default_thread_count(unsigned hardware_threads) {
  if (hardware_threads >= 10) return 8;
  if (hardware_threads >= 7) return static_cast<int32_t>(hardware_threads) - 2;
  return 4;
}

// The figures are those `params` holds at the call. The parser passes its half-filled settings, so
// `-t 6 -h` shows 6 as the default thread count.
void print_usage(char** argv, const transcriber_params& params) {
  FILE* out = stderr;
  fprintf(out, "\n");
  fprintf(out, "usage: %s -m <model_path> [options]\n", argv[0]);
  fprintf(out, "\n");
  fprintf(out, "Reads Float32 PCM audio (16kHz mono) with 8-byte timestamp prefix from stdin.\n");
  fprintf(out, "Outputs JSON transcription segments with absolute timestamps to stdout.\n");
  fprintf(out, "\n");
  fprintf(out, "Required:\n");
  fprintf(out, "  -m,  --model PATH         path to Whisper model file\n");
  fprintf(out, "\n");
  fprintf(out, "Basic options:\n");
  fprintf(out, "  -h,  --help               show this help message and exit\n");
  fprintf(out, "  -l,  --language LANG      language code (default: %s)\n", params.language.c_str());
  fprintf(out, "  -t,  --threads N          number of threads (default: %d)\n", params.n_threads);
  fprintf(out, "  -tr, --translate          translate to English\n");
  fprintf(out, "  -ng, --no-gpu             disable GPU\n");
  fprintf(out, "  -fa, --flash-attn         enable flash attention (default: %s)\n",
          params.flash_attn ? "true" : "false");
  fprintf(out, "  -nfa,--no-flash-attn      disable flash attention\n");
  fprintf(out, "  -nf, --no-fallback        greedy decoding only: no second try at a higher temperature\n");
  fprintf(out, "\n");
  fprintf(out, "Time window options:\n");
  fprintf(out, "       --step N             audio step size in ms (default: %d)\n", params.step_ms);
  fprintf(out, "       --length N           audio context length in ms (default: %d)\n", params.length_ms);
  fprintf(out, "       --keep N             audio to keep from previous step in ms (default: %d)\n",
          params.keep_ms);
  fprintf(out, "       --commit POLICY      when words become final (default: %s):\n",
          params.commit == commit_policy::window ? "window" : "agreement");
  fprintf(out, "                              window: each few steps, what the whole window heard\n");
  fprintf(out, "                              agreement: once two passes agree on them, at a pause\n");
  fprintf(out, "                              and at the end; --length is then the longest window\n");
  fprintf(out, "\n");
  fprintf(out, "VAD options:\n");
  fprintf(out, "       --vad-model PATH                 path to VAD model (enables VAD)\n");
  fprintf(out, "       --vad-threshold F                VAD probability threshold (default: %.2f)\n",
          static_cast<double>(params.vad_threshold));
  fprintf(out, "       --vad-min-speech-duration-ms N   min speech duration in ms (default: %d)\n",
          params.vad_min_speech_duration_ms);
  fprintf(out, "       --vad-min-silence-duration-ms N  min silence duration in ms (default: %d)\n",
          params.vad_min_silence_duration_ms);
  fprintf(out,
          "       --vad-max-speech-duration-s F    max speech duration in seconds (default: no limit, <= 0 for no limit)\n");
  fprintf(out, "       --vad-speech-pad-ms N            speech padding in ms (default: %d)\n",
          params.vad_speech_pad_ms);
  fprintf(out, "       --vad-samples-overlap F          samples overlap ratio (default: %.2f)\n",
          static_cast<double>(params.vad_samples_overlap));
  fprintf(out, "\n");
}

namespace {

// strtol semantics: leading blanks, sign and digits are read, the rest ignored.
// No number at all, or one outside 32 bits, is refused.
bool read_int(const char* text, int32_t& value) {
  // `strtol` leaves `errno` alone on success, so an old ERANGE would otherwise make a good number
  // look out of range.
  errno = 0;
  char* end = nullptr;
  const long parsed = strtol(text, &end, 10);
  // Where `long` has 64 bits, 3000000000 parses without ERANGE and only the INT32 bounds refuse
  // it; where it has 32 bits, ERANGE does. On refusal `value` is left untouched.
  if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  value = static_cast<int32_t>(parsed);
  return true;
}

// strtof semantics; infinities, NaN and numbers too large for a float are refused
// (a tiny value rounds toward 0).
bool read_float(const char* text, float& value) {
  errno = 0;
  char* end = nullptr;
  const float parsed = strtof(text, &end);
  // `strtof` returns an infinity on overflow, so this one test refuses "1e50" as well as a typed
  // "inf" or "nan".
  if (end == text || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// Selects the type behind `option_form::field` and whether the option uses up a second argument;
// `none` is a flag and takes no value.
enum class value_kind { none, text, integer, real };

// The ranges every later stage and the recognition library can run with.
constexpr double one_hour_ms = 3600000;
// ggml's own limit on the threads of one computation.
constexpr double max_threads = 512;
// The library counts VAD durations in 32-bit samples (16 per ms), twice the padding at once.
constexpr double max_vad_duration_ms = 60000;

// One row of the option table. `kind` must agree with the real type of `field`, since the compiler
// cannot check it.
struct option_form {
  const char* short_name;  // nullptr when there is none
  const char* long_name;
  value_kind kind;
  // Cast back by `kind`: bool for `none`, std::string for `text`, int32_t for `integer`, float for
  // `real`. It is not owned and must point to something that outlives the parsing loop.
  void* field;
  bool flag_value;  // flags: the value the flag stores
  // Numbers: the accepted range, and what the maximum stands for (may be empty).
  double minimum;
  // A double holds every int32_t and float exactly, so one pair of bounds serves both number
  // kinds.
  double maximum;
  // Must not be null, as its first character is read when an error is reported; use "" for no
  // meaning.
  const char* maximum_meaning;
};

// Only whole names match, so `-t4` and `--threads=4` are unknown arguments.
bool matches(const option_form& form, const char* arg) {
  return (form.short_name && strcmp(arg, form.short_name) == 0) || strcmp(arg, form.long_name) == 0;
}

// Returns true when the number is refused, after printing the error. Both bounds are accepted:
// `--threads 512` passes, `--threads 513` does not.
bool report_out_of_range(const option_form& form, const char* arg, const char* value, double number) {
  if (number >= form.minimum && number <= form.maximum) return false;
  // With `%.10g` one hour prints as 3600000, where plain `%g` would give 3.6e+06.
  fprintf(stderr, "error: invalid value for %s: '%s' (must be from %.10g to %.10g%s%s)\n", arg, value, form.minimum,
          form.maximum, *form.maximum_meaning ? ", " : "", form.maximum_meaning);
  return true;
}

}  // namespace

// A repeated option overwrites the earlier value, so the last one wins.
command_line_result parse_command_line(int argc, char** argv) {
  command_line_result result;
  transcriber_params& p = result.params;
  p.n_threads = default_thread_count(std::thread::hardware_concurrency());
  // The table stores text as std::string, so the policy name lands here first and is then
  // translated into `p.commit`. It starts with the name of the default policy.
  std::string commit = "window";

  // The rows point into the local `result` and `commit`, so storing through `field` fills the
  // settings directly. `-fa` and `-nfa` share one field with opposite flag values.
  const option_form forms[] = {
      {"-m", "--model", value_kind::text, &p.model_path, false, 0, 0, ""},
      {"-l", "--language", value_kind::text, &p.language, false, 0, 0, ""},
      {"-t", "--threads", value_kind::integer, &p.n_threads, false, 1, max_threads, "the library's limit"},
      {"-tr", "--translate", value_kind::none, &p.translate, true, 0, 0, ""},
      {"-ng", "--no-gpu", value_kind::none, &p.use_gpu, false, 0, 0, ""},
      {"-fa", "--flash-attn", value_kind::none, &p.flash_attn, true, 0, 0, ""},
      {"-nfa", "--no-flash-attn", value_kind::none, &p.flash_attn, false, 0, 0, ""},
      {"-nf", "--no-fallback", value_kind::none, &p.temperature_fallback, false, 0, 0, ""},
      {nullptr, "--step", value_kind::integer, &p.step_ms, false, 1, one_hour_ms, "one hour"},
      {nullptr, "--length", value_kind::integer, &p.length_ms, false, 0, one_hour_ms, "one hour"},
      {nullptr, "--keep", value_kind::integer, &p.keep_ms, false, 0, one_hour_ms, "one hour"},
      {nullptr, "--commit", value_kind::text, &commit, false, 0, 0, ""},
      {nullptr, "--vad-model", value_kind::text, &p.vad_model_path, false, 0, 0, ""},
      {nullptr, "--vad-threshold", value_kind::real, &p.vad_threshold, false, 0, 1, "a probability"},
      {nullptr, "--vad-min-speech-duration-ms", value_kind::integer, &p.vad_min_speech_duration_ms, false, 0,
       max_vad_duration_ms, "one minute"},
      {nullptr, "--vad-min-silence-duration-ms", value_kind::integer, &p.vad_min_silence_duration_ms, false, 0,
       max_vad_duration_ms, "one minute"},
      {nullptr, "--vad-max-speech-duration-s", value_kind::real, &p.vad_max_speech_duration_s, false, -FLT_MAX,
       FLT_MAX, ""},
      {nullptr, "--vad-speech-pad-ms", value_kind::integer, &p.vad_speech_pad_ms, false, 0, max_vad_duration_ms,
       "one minute"},
      {nullptr, "--vad-samples-overlap", value_kind::real, &p.vad_samples_overlap, false, 0, one_hour_ms / 1000,
       "one hour"},
  };

  // Returns a copy of `result`, so callers can write `return end_with(1)`.
  auto end_with = [&](int status) {
    result.proceed = false;
    result.exit_status = status;
    return result;
  };

  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Help is acted on when reached: it works without a model path, but an error further left ends
    // the run first with status 1.
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      print_usage(argv, p);
      return end_with(0);
    }
    const option_form* form = nullptr;
    for (const option_form& candidate : forms) {
      if (matches(candidate, arg)) {
        form = &candidate;
        break;
      }
    }
    if (!form) {
      fprintf(stderr, "error: unknown argument: %s\n", arg);
      print_usage(argv, p);
      return end_with(1);
    }
    if (form->kind == value_kind::none) {
      *static_cast<bool*>(form->field) = form->flag_value;
      continue;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "error: %s requires an argument\n", arg);
      return end_with(1);
    }
    // The next argument is taken whatever it looks like, which lets negative numbers through; `-m
    // -t` makes "-t" the model path.
    const char* value = argv[++i];
    switch (form->kind) {
      case value_kind::text:
        *static_cast<std::string*>(form->field) = value;
        // The address of `commit` identifies the `--commit` row, the only text option with a fixed
        // set of values.
        if (form->field == &commit) {
          if (commit != "window" && commit != "agreement") {
            fprintf(stderr, "error: invalid value for --commit: '%s' (must be window or agreement)\n", value);
            return end_with(1);
          }
          p.commit = commit == "agreement" ? commit_policy::agreement : commit_policy::window;
        }
        break;
      case value_kind::integer: {
        // Read into a local, so the setting changes only after both the conversion and the range
        // check succeed.
        int32_t number = 0;
        if (!read_int(value, number)) {
          fprintf(stderr, "error: invalid value for %s: '%s' is not a 32-bit integer\n", arg, value);
          return end_with(1);
        }
        if (report_out_of_range(*form, arg, value, number)) return end_with(1);
        *static_cast<int32_t*>(form->field) = number;
        break;
      }
      case value_kind::real: {
        float number = 0;
        if (!read_float(value, number)) {
          fprintf(stderr, "error: invalid value for %s: '%s' is not a finite single-precision number\n", arg,
                  value);
          return end_with(1);
        }
        if (report_out_of_range(*form, arg, value, number)) return end_with(1);
        // Zero and negative limits become FLT_MAX, the same value as the default, so later code
        // has a single form of "no limit". The row's minimum of -FLT_MAX lets them get this far.
        if (form->field == &p.vad_max_speech_duration_s && number <= 0) number = FLT_MAX;
        *static_cast<float*>(form->field) = number;
        break;
      }
      // Flags have already left through `continue` above; the case keeps the switch complete.
      case value_kind::none:
        break;
    }
  }

  if (p.model_path.empty()) {
    fprintf(stderr, "error: model path is required (-m or --model)\n");
    print_usage(argv, p);
    return end_with(1);
  }

  // Done after the loop so that the order of `--step`, `--length` and `--keep` does not matter.
  // With `--step 100` the default keep of 200 drops to 100; with `--length 0` and the default step
  // the length becomes 3000.
  p.keep_ms = std::min(p.keep_ms, p.step_ms);
  p.length_ms = std::max(p.length_ms, p.step_ms);
  // The step is at least 1 by its table row, so the division is defined, and the length is no
  // shorter than the step, so `q` is at least 1.
  const int32_t q = p.length_ms / p.step_ms;
  // The defaults give 29000 / 3000 = 9, hence 8 steps per final. A quotient of 3 gives 2, while 1
  // or 2 makes every pass final.
  result.steps_per_final = q >= 3 ? q - 1 : 1;
  result.proceed = true;
  return result;
}
