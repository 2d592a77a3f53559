# Sourced by the install tests: a short stream that any build of murmurline
# transcribes the same way, and the check that two runs agree on it.

# make_short_stream MAKE_TEST_MODEL DIR: writes DIR/model.bin (" Hello world.")
# and DIR/frames (three seconds of quiet audio in 100 ms frames).
make_short_stream() {
  "$1" "$2/model.bin" " Hello" " world." > /dev/null
  python3 -c '
import struct, sys
for i in range(1, 31):
    sys.stdout.buffer.write(struct.pack("<qI", i * 100, 6400) + struct.pack("<1600f", *([0.01] * 1600)))
' > "$2/frames"
}

# expect_same_events EXPECTED ACTUAL WHAT: the two event files are equal and hold
# the stream's four segments (run with --step 1000 --length 3000); WHAT names
# the two runs in the message otherwise.
expect_same_events() {
  if ! diff "$1" "$2"; then
    echo "events differ between $3"
    exit 1
  fi
  [ "$(grep -c '"type":"segment"' "$2")" -eq 4 ] || { echo "expected 4 segment events:"; cat "$2"; exit 1; }
}
