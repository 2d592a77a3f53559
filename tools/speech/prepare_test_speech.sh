#!/usr/bin/env bash
# Readies what the real-speech tests use, once per build folder: a Python
# environment with the speech generator's pinned packages, two minutes of
# generated speech, and whisper-tiny.en from the model hub (fetched, or
# converted from its transformers weights). What cannot be had because the
# hub or PyPI cannot be reached is written to FOLDER/unavailable.txt for the
# tests to skip with; any other failure (a digest that does not match, a
# conversion that fails) fails this script, and so the tests.
#
#   tools/speech/prepare_test_speech.sh FOLDER
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
folder=${1:?usage: prepare_test_speech.sh FOLDER}
mkdir -p "$folder"
rm -f "$folder/unavailable.txt"
hub=${HF_ENDPOINT:-https://huggingface.co}
unavailable() {
  if node -e 'fetch(process.argv[1], { method: "HEAD", signal: AbortSignal.timeout(30000) })
      .then((r) => process.exit(r.ok ? 0 : 1), () => process.exit(1))' "$hub/openai/whisper-tiny.en/resolve/main/config.json"; then
    echo "error: $1, though the model hub answers" >&2
    exit 1
  fi
  echo "$1 (the model hub does not answer at $hub)" > "$folder/unavailable.txt"
  echo "real-speech tests will be skipped: $1" >&2
  exit 0
}

venv="$folder/venv"
if [ ! -x "$venv/bin/python" ] || ! cmp -s "$here/requirements.txt" "$venv/requirements.txt"; then
  rm -rf "$venv"
  python3 -m venv "$venv" || { echo "error: python3 -m venv failed (Debian: apt install python3-venv)" >&2; exit 1; }
  "$venv/bin/pip" install --quiet --require-hashes --only-binary :all: -r "$here/requirements.txt" \
    || unavailable "the speech generator's packages could not be installed from PyPI"
  cp "$here/requirements.txt" "$venv/requirements.txt"
fi
"$venv/bin/python" "$here/make_speech.py" --out "$folder/speech" --seed 1 --parts short >/dev/null \
  || unavailable "the speech could not be made (the piper voices come from the model hub)"
node "$root/clients/node/bin/murmurline-models.js" fetch tiny.en --dir "$folder/models" >/dev/null \
  || unavailable "whisper-tiny.en could not be had from the model hub"
