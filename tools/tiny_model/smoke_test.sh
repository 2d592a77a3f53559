#!/usr/bin/env bash
# Runs the training recipe for a few steps on a few voices and checks that the
# program loads what it wrote: the recipe cannot rot unnoticed.
# Usage: tools/tiny_model/smoke_test.sh MURMURLINE WORK_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
work=$2
mkdir -p "$work"
model="$work/smoke-model.bin"
rm -f "$model"
# Two threads: the other tests run beside it, and a thread for every core
# spun against them (13 s alone, 107 s in the suite on fifteen cores).
/usr/bin/python3 "$here/train.py" "$model" --short-steps 2 --steps 2 --voices 2 --batch 2 --threads 2
# A second of silence, one frame: the program loads the model, runs a pass, ends.
/usr/bin/python3 -c 'import sys, numpy; sys.path.insert(0, sys.argv[1]); from transcripts import frames_of
sys.stdout.buffer.write(frames_of(numpy.zeros(16000, numpy.float32), 16000))' "$here" > "$work/silence.frames"
status=0
"$program" -m "$model" --step 1000 < "$work/silence.frames" > "$work/events" 2> "$work/stderr" || status=$?
if [ "$status" -ne 0 ] || ! grep -q '"message":"done"' "$work/events"; then
  echo "the program did not take the model the recipe wrote (status $status):"
  tail -5 "$work/stderr"
  exit 1
fi
echo "the recipe trained, wrote $(stat -c %s "$model") bytes, and the program ran a pass with it"
