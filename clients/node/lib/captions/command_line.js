'use strict';
// The captions command's arguments: its usage text and what they ask for.
const { VALUED_FLAGS } = require('../options');
const { SEARCH_ORDER } = require('../find_program');

// `text` in lines of at most 80 characters, each indented by `indent` spaces.
function wrapped(text, indent) {
  const lines = [];
  let line = '';
  for (const word of text.split(' ')) {
    if (line && indent + line.length + 1 + word.length > 80) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(line);
  return lines.map((l) => ' '.repeat(indent) + l).join('\n');
}

const usage = `usage: murmurline-captions [SOURCE] [--json] [--realtime] [--no-flush] [--srt FILE] [--vtt FILE] [--executable PATH] MURMURLINE_OPTIONS... [-- SOURCE]

SOURCE      an audio file (any format sox reads; converted to 16 kHz mono float),
            - for raw audio on standard input (32-bit float, little-endian, 16 kHz, mono),
            or --mic for the default microphone (through sox, or arecord); the default is --mic;
            after --, the one argument left is the file, whatever its name
--json      print murmurline's events unchanged instead of captions
--realtime  send a file's audio at the pace it plays (as a live source would)
--no-flush  at the end, send no silence to complete the last step: the
            program hears the rest in a last, shorter pass
--srt FILE, --vtt FILE
            also write the captions as SubRip or WebVTT subtitles, in cues of two lines
            of 42 characters and 7 s at most; created once the source gives audio, and
            never the source or a model
--executable PATH
${wrapped(`the murmurline program (default: ${SEARCH_ORDER.slice(0, -1).join(', ')}, else ${SEARCH_ORDER.at(-1)})`, 12)}
Every other argument goes to murmurline: -m MODEL is required (a file, or a model's name
such as base.en, fetched once into the models folder and verified, with its progress on
a terminal: murmurline-models list names them), the rest are its options
(see murmurline -h). Words are committed on agreement at a 1 s step (--commit agreement
--step 1000) unless --commit or --step says otherwise.
`;

function parseCommandLine(argv) {
  const options = {
    source: null, json: false, realtime: false, flush: true, executable: undefined, subtitles: [], murmurline: [],
  };
  const valueOf = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i];
    if (arg === '--json') options.json = true;
    else if (arg === '--realtime') options.realtime = true;
    else if (arg === '--no-flush') options.flush = false;
    else if (arg === '--mic') options.source = { kind: 'mic' };
    else if (arg === '--executable') options.executable = valueOf(i++);
    else if (arg === '--srt' || arg === '--vtt') options.subtitles.push({ format: arg.slice(2), file: valueOf(i++) });
    else if (arg === '-h' || arg === '--help') options.help = true;
    else if (arg === '--') {
      if (options.source) throw new Error('-- is followed by the source, and there is one already');
      if (i + 2 !== argv.length) throw new Error('-- is followed by exactly one argument: the source file');
      options.source = { kind: 'file', path: argv[i + 1] };
      break;
    }
    // A value of murmurline's is never taken for a source.
    else if (VALUED_FLAGS.has(arg)) options.murmurline.push(arg, valueOf(i++));
    else if (arg === '-' && !options.source) options.source = { kind: 'stdin' };
    else if (!arg.startsWith('-') && !options.source) options.source = { kind: 'file', path: arg };
    else options.murmurline.push(arg);
  }
  options.source = options.source || { kind: 'mic' };
  return options;
}

module.exports = { usage, parseCommandLine };
