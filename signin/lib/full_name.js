'use strict';
// A user's name from the parts Sign in with Apple gives (on the first sign-in only), as a person reads it.

const STYLES = ['default', 'short', 'medium', 'long', 'abbreviated'];
// Names in these scripts put the family name first, with no space between the parts.
const FAMILY_FIRST = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;

function part(value, name) {
  if (value === undefined || value === null) return '';
  if (typeof value !== 'string') throw new TypeError(`${name} must be a string`);
  return value.trim();
}

/**
 * The name of a credential's `firstName`, `middleName` and `lastName` in a
 * style: 'short' (the given name), 'medium' (given and family), 'long' (every
 * part), 'abbreviated' (initials), 'default' (medium). '' when it holds none.
 */
function formatFullName(credential, style = 'default') {
  if (!credential || typeof credential !== 'object') throw new TypeError('formatFullName takes a credential or its name parts');
  if (!STYLES.includes(style)) throw new TypeError(`style must be one of ${STYLES.join(', ')}, not ${String(style).slice(0, 40)}`);
  const given = part(credential.firstName, 'firstName');
  const middle = part(credential.middleName, 'middleName');
  const family = part(credential.lastName, 'lastName');
  const familyFirst = FAMILY_FIRST.test(given + middle + family);
  const parts = {
    short: [given || family],
    medium: familyFirst ? [family, given] : [given, family],
    long: familyFirst ? [family, given, middle] : [given, middle, family],
  };
  parts.default = parts.medium;
  if (style === 'abbreviated') {
    // Initials mean nothing in a script of characters: there the family name stands for the person.
    if (familyFirst) return family || given;
    return parts.medium.filter(Boolean).map((name) => [...name][0].toLocaleUpperCase()).join('');
  }
  return parts[style].filter(Boolean).join(familyFirst ? '' : ' ');
}

module.exports = { formatFullName };
