#!/usr/bin/env bash
# Streams a recording through murmurline the way a host does and shows the
# captions as they build up (finals accumulate, the current partial is redrawn
# in place), at the pace the recording plays.
#
#   scripts/transcribe_demo.sh [--model PATH] [--wav FILE] [--fast] [--json] [-- murmurline options]
#   scripts/transcribe_demo.sh --browser [--model PATH] [--port N]
#
# Without --wav, a sentence of the spoken-words model's vocabulary is spoken by
# espeak-ng (any format sox reads may be given). Without --model, that model
# (models/spoken-words.bin: the digits, "oh", "hello", "world", "stop", "yes",
# "no") recognises it; name a published Whisper model (ggml format) for any
# other speech: a file, or a name (base.en, tiny.en, ...) fetched into the models
# folder first. --json prints murmurline's raw events instead; --fast sends the
# audio as fast as the program takes it. --browser serves a page
# (http://127.0.0.1:8080/ by default) that captures the microphone and shows
# live captions from murmurline through the WebSocket bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/build_jobs.sh"
jobs=$(build_jobs)
model="" wav="" pace=(--realtime) output=() extra=() browser="" port=8080
while [ $# -gt 0 ]; do
  case "$1" in
    --model|--wav)
      [ $# -ge 2 ] || { echo "error: $1 needs a value" >&2; exit 1; }
      if [ "$1" = --model ]; then model=$2; else wav=$2; fi
      shift 2 ;;
    --port)
      [ $# -ge 2 ] || { echo "error: $1 needs a value" >&2; exit 1; }
      port=$2; shift 2 ;;
    --browser) browser=1; shift ;;
    --fast) pace=(); shift ;;
    --json) output=(--json); shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--model PATH] [--wav FILE] [--fast] [--json] [-- murmurline options]" >&2
       echo "       $0 --browser [--model PATH] [--port N]" >&2; exit 1 ;;
  esac
done

# The same build as the tests': whisper.cpp is compiled once for both.
build_dir="$root/build"
"$root/scripts/configure_build.sh" --demo "$build_dir"
cmake --build "$build_dir" -j"$jobs" --target murmurline >/dev/null
[ -n "$model" ] || model="$root/models/spoken-words.bin"
if [ ! -e "$model" ] && [[ "$model" =~ ^[A-Za-z0-9][A-Za-z0-9._-]*$ ]]; then
  # A model's name: fetched (or converted) into the models folder, verified.
  if ! model=$(node "$root/clients/node/bin/murmurline-models.js" fetch "$model"); then
    echo "error: could not get the model; give --model the path of a model file, put one in" \
         "\$MURMURLINE_MODELS, or convert transformers weights of your own with" \
         "clients/node/bin/murmurline-models.js convert FOLDER OUT" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$browser" ]; then
  node "$root/clients/node/examples/browser/demo_server.js" --port "$port" \
    --executable "$build_dir/transcriber/murmurline" -m "$model" --step 2000 --length 8000
  exit
fi

if [ -z "$wav" ]; then
  sentence="Hello world. Four one five, nine two six. Yes, stop. Oh three eight, seven zero. No."
  echo "(spoken: $sentence)" >&2
  espeak-ng -v en-us -s 150 -w "$work/speech.raw.wav" "$sentence" 2>/dev/null
  sox "$work/speech.raw.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" pad 0.5 2
  wav="$work/speech.wav"
fi

node "$root/clients/node/bin/murmurline-captions.js" "$wav" "${pace[@]}" "${output[@]}" \
  --executable "$build_dir/transcriber/murmurline" -m "$model" --step 2000 --length 8000 "${extra[@]}"
