#!/usr/bin/env bash
# Streams a recording through murmurline the way a host does and shows the
# captions as they build up (finals accumulate, the current partial is redrawn
# in place), at the pace the recording plays.
#
#   scripts/transcribe_demo.sh [--model PATH] [--wav FILE] [--fast] [--json] [-- murmurline options]
#   scripts/transcribe_demo.sh --browser [--model PATH] [--port N]
#
# Without --wav, speech is synthesised with espeak-ng (any format sox reads may
# be given). Without --model, a generated test model is used: it "recognises" a
# fixed sentence whatever it hears, so it shows the streaming (frames, windows,
# partial and final captions, their times), not recognition quality. Name a real
# Whisper model (ggml format) to see real text. --json prints murmurline's raw
# events instead; --fast sends the audio as fast as the program takes it.
# --browser serves a page (http://127.0.0.1:8080/ by default) that captures the
# microphone and shows live captions from murmurline through the WebSocket bridge.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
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
cmake --build "$build_dir" -j"$(nproc)" --target murmurline make_test_model >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "$browser" ]; then
  if [ -z "$model" ]; then
    model="$work/test-model.bin"
    "$build_dir/tools/make_test_model" "$model" " Hello" " from" " the" " microphone."
    echo "(using a generated test model: the text is fixed, the times and the cadence are real)" >&2
  fi
  node "$root/clients/node/examples/browser/demo_server.js" --port "$port" \
    --executable "$build_dir/transcriber/murmurline" -m "$model" --step 2000 --length 8000
  exit
fi

if [ -z "$wav" ]; then
  espeak-ng -w "$work/speech.raw.wav" \
    "Streaming transcription turns live audio into text. Every few seconds a new window of sound is recognised, and the text arrives as it is spoken." 2>/dev/null
  sox "$work/speech.raw.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" pad 0 2
  wav="$work/speech.wav"
fi
if [ -z "$model" ]; then
  model="$work/test-model.bin"
  "$build_dir/tools/make_test_model" "$model" --start 0.0 --end 2.5 \
    " Streaming" " transcription" " turns" " live" " audio" " into" " text."
  echo "(using a generated test model: the text is fixed, the times and the cadence are real)" >&2
fi

node "$root/clients/node/bin/murmurline-captions.js" "$wav" "${pace[@]}" "${output[@]}" \
  --executable "$build_dir/transcriber/murmurline" -m "$model" --step 2000 --length 8000 "${extra[@]}"
