// A host app that uses every export of both packages, type-checked strictly
// as a CommonJS and as an ES module by types.test.js.
import { signIn, getCredentialState, onCredentialRevoked, isAvailable, signInWithApple, SignInError, ERROR_CODES as SIGN_IN_CODES } from 'idbridge';
import type { SignInCredential, SignInOptions, CredentialState, SignInResult } from 'idbridge';
import { verifyIdentityToken, createClientSecret, redeemAuthorizationCode, TokenVerificationError, CodeRedemptionError } from 'idbridge/server';
import type { IdentityTokenClaims } from 'idbridge/server';
import { loadStandIn } from 'idbridge/testing';
import { startMurmurline, Transcript, MurmurlineError, AbortError, ERROR_CODES, SubtitleWriter, parseOutputLine, parseErrorLine, buildArguments, MAX_FRAME_SAMPLES } from 'murmurline-client';
import type { SegmentEvent, RunEvent, FallingBehindEvent } from 'murmurline-client';
import { ensureModel, defaultModelDir, PUBLISHED_MODELS, ModelDownloadError, ModelDigestError, ModelStorageError } from 'murmurline-client/models';
import { startBridge, CLOSE_CODES } from 'murmurline-client/server';
import type { Bridge } from 'murmurline-client/server';
import { startCapture, frameMessage, CaptionsView, openCaptionsPort, levelDbfs } from 'murmurline-client/browser';
import { serveCaptions, exposeCaptionsPort } from 'murmurline-client/electron';

async function main(handle: Buffer): Promise<void> {
  if (!isAvailable()) return;
  const options: SignInOptions = { nonce: 'n', state: 's', scopes: ['fullName', 'email'] };
  try {
    const credential: SignInCredential = await signIn(handle, options);
    const scopes: ('fullName' | 'email')[] = credential.authorizedScopes;
    const state: CredentialState = await getCredentialState(credential.user);
    console.log(scopes, state, credential.realUserStatus, credential.idToken.length, credential.code, credential.state);
    const claims: IdentityTokenClaims = await verifyIdentityToken(credential.idToken, { audience: ['com.example.app'], nonce: 'n' });
    const secret: string = await createClientSecret({ teamId: 'T', clientId: 'C', keyId: 'K', privateKey: '-----BEGIN PRIVATE KEY-----' });
    const tokens = await redeemAuthorizationCode(credential.code, { clientId: 'C', clientSecret: secret });
    console.log(claims.sub, claims.email_verified === true, tokens.id_token);
    const stop: () => void = onCredentialRevoked(() => console.log('revoked'));
    stop();
  } catch (error) {
    if (error instanceof SignInError && error.reason === 'canceled' && error.systemCode === 1001) return;
    if (error instanceof SignInError && error.code === SIGN_IN_CODES.SignInError) return;
    if (error instanceof TokenVerificationError && error.reason === 'nonce') return;
    if (error instanceof CodeRedemptionError && error.httpStatus === 400 && error.error === 'invalid_grant') return;
  }
  const kit = loadStandIn();
  const window = kit.createWindowHandle();
  kit.nextAnswer({ kind: 'success', user: 'u', idToken: 't', code: 'c', authorizedScopes: ['email'] });
  kit.setCredentialState('u', 'revoked');
  console.log(kit.requests()[0]?.nonce, kit.addonPath, (await kit.signIn(window)).user);
  kit.nextAnswer(async (request) => ({ kind: 'success', user: 'u', code: 'c',
    idToken: await kit.issueIdentityToken({ sub: 'u', nonce: request.nonce, audience: 'com.example.app' }) }));
  const served = await kit.serveKeys();
  console.log(kit.keys.keys.length, served.url);
  await served.close();
  kit.releaseWindowHandle(window);
  signInWithApple((result: SignInResult) => {
    if (result.is_error === 'true') console.log(result.code, result.message);
    else console.log(result.idToken);
  }, handle);

  const controller = new AbortController();
  const run = startMurmurline({ model: 'm.bin', step: 2000, startTime: 0, quiet: true, signal: controller.signal });
  run.on('segment', (event: SegmentEvent) => console.log(event.text.length, event.isPartial));
  run.once('ready', (event) => console.log(event.type));
  const transcript = new Transcript();
  for await (const event of run) transcript.apply(event as RunEvent);
  await run.writeAudio(new Float32Array(1600));
  const exit = await run.end({ flush: true });
  console.log(exit.status, transcript.text, MAX_FRAME_SAMPLES, buildArguments({ model: 'x' }), parseOutputLine('{}'), parseErrorLine(''));
  try { await run.kill(); } catch (error) { if (error instanceof MurmurlineError && error.code === ERROR_CODES.MurmurlineError) console.log(error.reason, error.errors); }
  run.on('fallingBehind', (event: FallingBehindEvent) => console.log(event.waitedMs > event.stepMs));
  run.audio.write({ samples: new Float32Array(16), timestampMs: 1 });
  const subtitles = new SubtitleWriter(process.stdout, { format: 'vtt' });
  subtitles.apply({ type: 'done' });
  await subtitles.close();
  try {
    const model: string = await ensureModel('base.en', { dir: defaultModelDir(), signal: controller.signal,
      onProgress: ({ received, total }) => console.log(received, total ?? 0) });
    await ensureModel({ url: 'https://example.com/m.bin', sha256: '0'.repeat(64), size: 1 });
    console.log(model, PUBLISHED_MODELS.tiny);
  } catch (error) {
    if (error instanceof ModelDigestError) console.log(error.check, error.expected);
    if (error instanceof ModelDownloadError) console.log(error.httpStatus);
    if (error instanceof AbortError) console.log(error.cause);
    if (error instanceof ModelStorageError) console.log(error.code, error.reason, error.systemCode, error.path);
  }
  const bridge: Bridge = await startBridge({ murmurline: { model: 'm.bin' }, origins: ['http://127.0.0.1:8080'],
    clientOptions: ['language', { name: 'threads', max: 2 }], authorize: (request) => request.headers.cookie === 's', idleTimeoutMs: 30000,
    onRun: (run, { url }) => run.on('segment', (event: SegmentEvent) => console.log(url, event.text)) });
  console.log(bridge.url, bridge.runs, CLOSE_CODES.failed);
  await bridge.close();
  const view = new CaptionsView({} as HTMLElement, { showTimes: true });
  const capture = await startCapture({ frameMs: 100, onFrame: (frame) => { view.apply({ type: 'done' }); frameMessage(frame).byteLength; },
    onLevel: ({ levelDbfs: level }) => view.apply({ type: 'level', levelDbfs: level }), onSilence: ({ silent }) => view.apply({ type: 'silence', silent }) });
  console.log(capture.dropped, view.text, levelDbfs(new Float32Array(4)));
  await capture.stop();
  const port = await openCaptionsPort({ onEvent: (event) => view.apply(event) });
  await port.send({ timestampMs: 100, samples: new Float32Array(1600) });
  port.end();
  const appWindow = { webContents: { postMessage() {}, on() {}, removeListener() {} }, once() {} };
  serveCaptions(appWindow, { model: () => ensureModel('base.en'), murmurline: { language: 'en' } }).close();
  exposeCaptionsPort();
}
main(Buffer.alloc(8)).catch(() => {});
