// A host app that uses every export of both packages, type-checked strictly
// as a CommonJS and as an ES module by types.test.js.
import { signIn, getCredentialState, onCredentialRevoked, isAvailable, signInWithApple, SignInError } from 'idbridge';
import type { SignInCredential, SignInOptions, CredentialState, SignInResult } from 'idbridge';
import { verifyIdentityToken, createClientSecret, redeemAuthorizationCode, TokenVerificationError, CodeRedemptionError } from 'idbridge/server';
import type { IdentityTokenClaims } from 'idbridge/server';
import { loadStandIn } from 'idbridge/testing';
import { startMurmurline, Transcript, MurmurlineError, parseOutputLine, parseErrorLine, buildArguments, MAX_FRAME_SAMPLES } from 'murmurline-client';
import type { SegmentEvent, RunEvent } from 'murmurline-client';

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
    if (error instanceof SignInError && error.reason === 'canceled' && error.code === 1001) return;
    if (error instanceof TokenVerificationError && error.reason === 'nonce') return;
    if (error instanceof CodeRedemptionError && error.status === 400 && error.error === 'invalid_grant') return;
  }
  const kit = loadStandIn();
  const window = kit.createWindowHandle();
  kit.nextAnswer({ kind: 'success', user: 'u', idToken: 't', code: 'c', authorizedScopes: ['email'] });
  kit.setCredentialState('u', 'revoked');
  console.log(kit.requests()[0]?.nonce, kit.addonPath, (await kit.signIn(window)).user);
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
  try { await run.kill(); } catch (error) { if (error instanceof MurmurlineError) console.log(error.reason, error.errors); }
}
main(Buffer.alloc(8)).catch(() => {});
