#!/usr/bin/env bash
# Readies what the real-speech tests use, once per build folder: a Python
# environment with the speech generator's pinned packages, two minutes of
# generated speech, and whisper-tiny.en from the model hub (fetched, or
# converted from its transformers weights). What cannot be had (no network)
# is written to FOLDER/unavailable.txt for the tests to skip with; this
# script itself always succeeds, so that the tests can say why.
#
#   tools/speech/prepare_test_speech.sh FOLDER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=${1:?usage: prepare_test_speech.sh FOLDER}
mkdir -p "$folder"
rm -f "$folder/unavailable.txt"
unavailable() {
  echo "$1" > "$folder/unavailable.txt"
  echo "real-speech tests will be skipped: $1" >&2
  exit 0
}

venv="$folder/venv"
if [ ! -x "$venv/bin/python" ] || ! cmp -s "$here/requirements.txt" "$venv/requirements.txt"; then
  rm -rf "$venv"
  python3 -m venv "$venv" || unavailable "python3 -m venv failed (Debian: apt install python3-venv)"
  "$venv/bin/pip" install --quiet --require-hashes --only-binary :all: -r "$here/requirements.txt" \
    || unavailable "the speech generator's packages could not be installed from PyPI"
  cp "$here/requirements.txt" "$venv/requirements.txt"
fi
"$venv/bin/python" "$here/make_speech.py" --out "$folder/speech" --seed 1 --parts short >/dev/null \
  || unavailable "the speech could not be made (the piper voices come from the model hub)"
node "$root/clients/node/bin/murmurline-models.js" fetch tiny.en --dir "$folder/models" >/dev/null \
  || unavailable "whisper-tiny.en could not be had from the model hub"
