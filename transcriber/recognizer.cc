#include "recognizer.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "sample_rate.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#else
#include <unistd.h>
#endif

namespace {

// The folder of the running program; empty when it can't be told.
std::string program_directory() {
  char path[PATH_MAX] = {};
#if defined(__APPLE__)
  uint32_t size = sizeof path;
  if (_NSGetExecutablePath(path, &size) != 0) return "";
#else
  if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0) return "";
#endif
  const std::string program(path);
  const size_t slash = program.rfind('/');
  return slash == std::string::npos ? "" : program.substr(0, slash);
}

// Where the words of segment `i` end, in hundredths from the window's start:
// the last timestamp token after its text, when it is before `reported_t1`. A
// single-segment pass reports the whole window as the segment's end, however
// early its words ended. Text after that timestamp (a published model writes
// the start of a sentence the window's end cut before closing it) is the
// segment's unfinished text, and the timestamp is where its words end.
void find_end_of_words(whisper_context* context, int i, recognized_segment& segment) {
  const whisper_token first_timestamp = whisper_token_beg(context);
  const whisper_token end_of_text = whisper_token_eot(context);
  bool seen_text = false;
  int64_t end = -1;
  std::string after_end;
  const int n_tokens = whisper_full_n_tokens(context, i);
  for (int j = 0; j < n_tokens; ++j) {
    const whisper_token id = whisper_full_get_token_id(context, i, j);
    if (id < end_of_text) {
      seen_text = true;
      if (end >= 0) {
        const char* piece = whisper_full_get_token_text(context, i, j);
        after_end += piece ? piece : "";
      }
    } else if (id >= first_timestamp && seen_text) {
      end = 2 * static_cast<int64_t>(id - first_timestamp);
      after_end.clear();
    }
  }
  if (end < 0) return;
  if (!after_end.empty()) {
    segment.words_end = end;
    segment.unfinished_text = after_end;
  } else if (end < segment.t1) {
    segment.words_end = end;
  }
}

// The words of segment `i` by their token timestamps: a token whose text
// begins with a blank begins a word. Words before the segment's last timestamp
// token are closed.
void collect_words(whisper_context* context, int i, std::vector<recognized_word>& words) {
  const whisper_token first_timestamp = whisper_token_beg(context);
  const whisper_token end_of_text = whisper_token_eot(context);
  const size_t first_word = words.size();
  size_t closed_before = first_word;
  const int n_tokens = whisper_full_n_tokens(context, i);
  for (int j = 0; j < n_tokens; ++j) {
    const whisper_token_data token = whisper_full_get_token_data(context, i, j);
    if (token.id >= end_of_text) {
      if (token.id >= first_timestamp) closed_before = words.size();
      continue;
    }
    const char* piece = whisper_full_get_token_text(context, i, j);
    const std::string text = piece ? piece : "";
    if (words.size() == first_word || text.empty() || text[0] == ' ') {
      words.push_back({text, token.t0, token.t1, false});
    } else {
      words.back().text += text;
      words.back().t1 = std::max(words.back().t1, token.t1);
    }
  }
  for (size_t w = first_word; w < closed_before; ++w) words[w].closed = true;
}

}  // namespace

whisper_context* load_whisper_model(const transcriber_params& params) {
  // A portable build's backends (the CPU variants) are libraries beside the
  // program: the best one this CPU runs is loaded. Only that folder is searched,
  // never the current one. A static build has its backend linked in, and the
  // search (a look in the folder for each backend the library knows) is skipped.
  const std::string directory = program_directory();
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr && !directory.empty()) {
    ggml_backend_load_all_from_path(directory.c_str());
  }
  // Without one the library aborts inside the load; a missing or unloadable
  // variant library is a start-up failure like any other.
  if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
    fprintf(stderr, "error: no CPU backend: no libggml-cpu library in '%s' loads on this machine\n",
            directory.c_str());
    return nullptr;
  }

  whisper_context_params context_params = whisper_context_default_params();
  context_params.use_gpu = params.use_gpu;
  context_params.flash_attn = params.flash_attn;
  return whisper_init_from_file_with_params(params.model_path.c_str(), context_params);
}

void free_whisper_model(whisper_context* context) { whisper_free(context); }

bool is_known_language(const std::string& language) { return whisper_lang_id(language.c_str()) != -1; }

bool is_multilingual_model(whisper_context* context) { return whisper_is_multilingual(context) != 0; }

whisper_full_params pass_parameters(const transcriber_params& params) {
  whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  p.n_threads = params.n_threads;
  p.translate = params.translate;
  p.no_context = true;
  p.single_segment = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = true;
  p.thold_pt = 0.01f;
  p.language = params.language.c_str();
  p.temperature = 0.0f;
  p.temperature_inc = params.temperature_fallback ? 0.2f : 0.0f;
  p.entropy_thold = 2.4f;
  p.logprob_thold = -1.0f;
  p.no_speech_thold = 0.6f;
  p.grammar_penalty = 100.0f;
  // Committing on agreement needs each word's time on the window's timeline:
  // the VAD finds pauses beside the pass instead of cutting the audio.
  p.token_timestamps = params.commit == commit_policy::agreement;
  p.vad = !params.vad_model_path.empty() && params.commit == commit_policy::window;
  if (!params.vad_model_path.empty()) {
    p.vad_model_path = params.vad_model_path.c_str();
    p.vad_params.threshold = params.vad_threshold;
    p.vad_params.min_speech_duration_ms = params.vad_min_speech_duration_ms;
    p.vad_params.min_silence_duration_ms = params.vad_min_silence_duration_ms;
    p.vad_params.max_speech_duration_s = params.vad_max_speech_duration_s;
    p.vad_params.speech_pad_ms = params.vad_speech_pad_ms;
    p.vad_params.samples_overlap = params.vad_samples_overlap;
  }
  return p;
}

whisper_vad_context* load_vad_model(const transcriber_params& params) {
  whisper_vad_context_params context_params = whisper_vad_default_context_params();
  context_params.n_threads = params.n_threads;
  context_params.use_gpu = params.use_gpu;
  return whisper_vad_init_from_file_with_params(params.vad_model_path.c_str(), context_params);
}

void free_vad_model(whisper_vad_context* context) { whisper_vad_free(context); }

std::optional<std::vector<sample_stretch>> speech_stretches_by_vad(whisper_vad_context* context,
                                                                   const transcriber_params& params,
                                                                   const float* samples, size_t count) {
  const whisper_full_params p = pass_parameters(params);
  whisper_vad_segments* segments =
      whisper_vad_segments_from_samples(context, p.vad_params, samples, static_cast<int>(count));
  if (segments == nullptr) return std::nullopt;
  std::vector<sample_stretch> speech;
  const int n = whisper_vad_segments_n_segments(segments);
  const auto samples_of = [count](float hundredths) {
    return std::clamp<int64_t>(static_cast<int64_t>(hundredths * (sample_rate / 100)), 0, static_cast<int64_t>(count));
  };
  for (int i = 0; i < n; ++i) {
    speech.push_back({samples_of(whisper_vad_segments_get_segment_t0(segments, i)),
                      samples_of(whisper_vad_segments_get_segment_t1(segments, i))});
  }
  whisper_vad_free_segments(segments);
  return speech;
}

recognition_output recognize_window(whisper_context* context, const transcriber_params& params,
                                    const float* samples, size_t count) {
  recognition_output output;
  // A failed pass may leave the previous pass's segments readable: read nothing then.
  const whisper_full_params p = pass_parameters(params);
  if (whisper_full(context, p, samples, static_cast<int>(count)) != 0) {
    return output;
  }
  output.succeeded = true;
  const char* code = whisper_lang_str(whisper_full_lang_id(context));
  output.language = code ? code : "";

  const int n_segments = whisper_full_n_segments(context);
  output.segments.reserve(static_cast<size_t>(n_segments));
  for (int i = 0; i < n_segments; ++i) {
    const char* text = whisper_full_get_segment_text(context, i);
    recognized_segment segment;
    segment.text = text ? text : "";
    segment.t0 = whisper_full_get_segment_t0(context, i);
    segment.t1 = whisper_full_get_segment_t1(context, i);
    // With the VAD the library decodes the speech it kept, joined: a timestamp
    // token counts on that timeline, not the window's.
    if (!p.vad) find_end_of_words(context, i, segment);
    if (p.token_timestamps && !is_blank_or_annotation(segment.text)) collect_words(context, i, output.words);
    output.segments.push_back(segment);
  }
  return output;
}
