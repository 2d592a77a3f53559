'use strict';
// What the stand-in "system" answers to the sign-ins of a host's tests, as the
// tests script it: answers handed to the stand-in in order, each one given as
// a function of its request once that request has come.

const scopeNames = { fullName: 'full_name', email: 'email' };
const namesOfScopes = Object.fromEntries(Object.entries(scopeNames).map(([name, scope]) => [scope, name]));
const realUserStatuses = { unsupported: 0, unknown: 1, likelyReal: 2 };

/** The stand-in's form of an answer the kit was given. */
function scriptOf(answer) {
  const kinds = ['success', 'failure', 'noCredential', 'never'];
  if (!answer || !kinds.includes(answer.kind)) throw new TypeError(`answer.kind must be one of ${kinds.join(', ')}`);
  const spec = { kind: answer.kind, delayMs: answer.delayMs };
  if (answer.kind === 'failure') {
    spec.errorCode = answer.code === undefined ? 1001 : answer.code;
    spec.errorDescription = answer.message === undefined ? 'The operation couldn\u2019t be completed.' : answer.message;
  }
  if (answer.kind === 'success') {
    Object.assign(spec, {
      user: answer.user, identityToken: answer.idToken, authorizationCode: answer.code, email: answer.email,
      givenName: answer.firstName, middleName: answer.middleName, familyName: answer.lastName,
      returnedState: answer.state, noFullName: !(answer.firstName || answer.middleName || answer.lastName),
    });
    if (answer.authorizedScopes) spec.authorizedScopes = answer.authorizedScopes.map((s) => scopeNames[s] || s);
    if (answer.realUserStatus) spec.realUserStatus = realUserStatuses[answer.realUserStatus];
  }
  return spec;
}

/** The sign-in requests the stand-in has had, oldest first, with the package's scope names. */
function standInRequests(control) {
  return control.requests().map(({ scopes, nonce, state, operation, user, onMainThread }) => ({
    scopes: scopes.map((s) => namesOfScopes[s] || s), nonce, state, operation, user, onMainThread,
  }));
}

/**
 * Answers in order. One given as a function of its request waits for that
 * request (the stand-in holds a request no answer was queued for), and so do
 * the answers after it.
 */
class ScriptedAnswers {
  constructor(control) {
    this.control = control;
    this.answers = [];
    // The answers the stand-in has had: the next function answer is for request number `handed`.
    this.handed = 0;
    this.watching = null;
    this.busy = false;
    // Bumped by reset(): a loop of an earlier generation hands nothing more.
    this.generation = 0;
  }

  add(answer) {
    if (typeof answer !== 'function') scriptOf(answer);
    this.answers.push(answer);
    this.handOver();
  }

  reset() {
    this.generation += 1;
    this.answers = [];
    this.handed = 0;
    clearTimeout(this.watching);
    this.watching = null;
    this.control.reset();
  }

  async handOver() {
    if (this.busy) return;  // the loop under way takes what was added
    this.busy = true;
    const mine = this.generation;
    try {
      while (this.answers.length > 0 && mine === this.generation) {
        const next = this.answers[0];
        if (typeof next !== 'function') {
          this.answers.shift();
          this.hand(next);
          continue;
        }
        const request = standInRequests(this.control)[this.handed];
        if (!request) {
          this.lookAgainSoon();
          return;
        }
        this.answers.shift();
        const answer = await answerTo(next, request);
        if (mine !== this.generation) return;
        this.hand(answer);
      }
    } finally {
      this.busy = false;
      // Answers queued after a reset that came while this loop waited.
      if (mine !== this.generation && this.answers.length > 0) this.handOver();
    }
  }

  hand(answer) {
    this.control.scriptNext(scriptOf(answer));
    this.handed += 1;
  }

  // The request comes from the host's code, in its own time. The timer keeps nothing alive; a sign-in
  // under way does.
  lookAgainSoon() {
    if (this.watching) return;
    this.watching = setTimeout(() => {
      this.watching = null;
      this.handOver();
    }, 10).unref();
  }
}

// A test's answer function's answer; its failure is a failed sign-in that says so.
async function answerTo(answerFunction, request) {
  try {
    return await answerFunction(request);
  } catch (error) {
    return { kind: 'failure', code: 1000, message: `the test's answer failed: ${error.message}` };
  }
}

module.exports = { ScriptedAnswers, standInRequests };
