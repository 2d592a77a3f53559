// murmurline: reads timestamped 16 kHz float32 frames on standard input and
// writes JSON transcription events on standard output.

#include <csignal>
#include <cstdio>

#include "agreement_loop.h"
#include "audio_reader.h"
#include "events.h"
#include "model_file_check.h"
#include "pass_event.h"
#include "recognizer.h"
#include "transcriber_params.h"
#include "window_loop.h"
#include "worker_thread_settings.h"

namespace {

// A model that knows only English runs in English, without translation.
void adapt_to_english_only(transcriber_params& params) {
  if (params.language == "en" && !params.translate) return;
  if (params.language != "en") {
    fprintf(stderr,
            "warning: non-multilingual model only supports English, language overridden from '%s' to "
            "'en'\n",
            params.language.c_str());
  }
  if (params.translate) {
    fprintf(stderr, "warning: translation is not supported for non-multilingual models, translation disabled\n");
  }
  fflush(stderr);
  params.language = "en";
  params.translate = false;
}

}  // namespace

int main(int argc, char** argv) {
  // The command line speaks only to standard error.
  command_line_result command_line = parse_command_line(argc, argv);
  if (!command_line.proceed) return command_line.exit_status;
  transcriber_params& params = command_line.params;
  apply_worker_thread_settings(argv, params.n_threads);

  // A host that closes its end of standard output must not kill the run: a
  // failed write of an event is ignored, like any other failed write.
  signal(SIGPIPE, SIG_IGN);
  open_event_channel();

  TimestampedAudioReader reader;
  if (!reader.init()) {
    print_error_event("Failed to initialize stdin audio reader");
    return 1;
  }

  // The library loads a file of the right kind but without layers, vocabulary
  // or tensors, and the first pass then crashes; such a file is refused here.
  const std::string model_problem = whisper_model_file_problem(params.model_path);
  whisper_context* model = model_problem.empty() ? load_whisper_model(params) : nullptr;
  if (!model) {
    if (!model_problem.empty()) {
      fprintf(stderr, "error: cannot use model '%s': %s\n", params.model_path.c_str(), model_problem.c_str());
    }
    print_error_event("Failed to load whisper model");
    return 2;
  }

  if (params.language != "auto" && !is_known_language(params.language)) {
    print_error_event("Unknown language");
    free_whisper_model(model);
    return 3;
  }
  if (!is_multilingual_model(model)) adapt_to_english_only(params);

  // The library loads the VAD model at the first pass and aborts on one it can't
  // run; such a model fails every pass instead, like one that can't be opened.
  const std::string vad_problem =
      params.vad_model_path.empty() ? "" : vad_model_file_problem(params.vad_model_path);
  if (!vad_problem.empty()) {
    fprintf(stderr, "warning: cannot use VAD model '%s': %s; every recognition pass will fail\n",
            params.vad_model_path.c_str(), vad_problem.c_str());
    fflush(stderr);
  }

  print_status_event("ready");

  const window_config config = make_window_config(params, command_line.steps_per_final);
  loop_state state = make_loop_state(config);
  if (params.commit == commit_policy::agreement) {
    whisper_vad_context* vad =
        params.vad_model_path.empty() || !vad_problem.empty() ? nullptr : load_vad_model(params);
    const bool vad_failed = !params.vad_model_path.empty() && vad == nullptr;
    agreement_state policy;
    const words_recognition recognize = [&](const pass_request& request) -> std::optional<words_pass> {
      std::optional<std::vector<sample_stretch>> speech;
      if (vad) {
        speech = speech_stretches_by_vad(vad, params, request.samples, request.window_samples);
      } else if (!vad_failed) {
        speech = speech_stretches_by_level(request.samples, request.window_samples);
      }
      if (!speech) return report_words(recognition_output{}, {}, params.language);
      const words_pass pass = pass_over_speech(request, *speech);
      if (pass.no_speech) return pass;
      return report_words(recognize_window(model, params, request.samples, request.window_samples), pass,
                          params.language);
    };
    run_agreement_loop(reader, state, policy, config, recognize);
    if (vad) free_vad_model(vad);
  } else {
    const recognition_pass pass = [&](const pass_request& request) {
      const recognition_output output = vad_problem.empty()
                                            ? recognize_window(model, params, request.samples, request.window_samples)
                                            : recognition_output{};
      return report_pass(output, request, params.language);
    };
    run_window_loop(reader, state, config, pass);
  }

  print_status_event("done");
  free_whisper_model(model);
  return 0;
}
