'use strict';

/**
 * Turns one line of murmurline's standard output into a typed event, or null
 * for a line that is not one of its events.
 */
function parseOutputLine(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object') return null;
  if (value.type === 'status' && (value.message === 'ready' || value.message === 'done')) {
    return { type: value.message };
  }
  if (value.type === 'segment') {
    return {
      type: 'segment',
      index: value.index,
      start: value.start,
      end: value.end,
      text: value.text,
      isPartial: value.is_partial,
      lang: value.lang,
    };
  }
  return null;
}

// The program's warnings that change what a run does, each as a typed warning.
const WARNINGS = [
  { reason: 'englishOnlyModel', pattern: /^warning: non-multilingual model only supports English, language overridden from '(.*)' to 'en'$/,
    fields: (match) => ({ language: match[1] }) },
  { reason: 'translationUnsupported', pattern: /^warning: translation is not supported for non-multilingual models/, fields: () => ({}) },
];

/**
 * One line of standard error: an error event ({ type: 'error', message }), a
 * warning of the program's that changes the run ({ type: 'warning', reason:
 * 'englishOnlyModel' (with the `language` asked for) or
 * 'translationUnsupported', text }), or a plain-text diagnostic
 * ({ type: 'diagnostic', text }).
 */
function parseErrorLine(line) {
  for (const { reason, pattern, fields } of WARNINGS) {
    const match = pattern.exec(line);
    if (match) return { type: 'warning', reason, ...fields(match), text: line };
  }
  if (line.startsWith('{')) {
    try {
      const value = JSON.parse(line);
      if (value && value.type === 'error' && typeof value.message === 'string') {
        return { type: 'error', message: value.message };
      }
    } catch {
      // not JSON after all: a diagnostic
    }
  }
  return { type: 'diagnostic', text: line };
}

/** What each exit status means. */
const exitReasons = {
  1: 'badInput',
  2: 'modelNotLoaded',
  3: 'unknownLanguage',
};

module.exports = { parseOutputLine, parseErrorLine, exitReasons };
