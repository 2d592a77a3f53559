import type { signIn, getCredentialState, onCredentialRevoked, signInWithApple, SignInScope, RealUserStatus,
              CredentialState } from './index';

/** What the stand-in "system" answers to the next sign-in. */
export type StandInAnswer =
  | {
      kind: 'success';
      user?: string;
      idToken?: string;
      code?: string;
      email?: string;
      firstName?: string;
      middleName?: string;
      lastName?: string;
      /** Default: the scopes requested. */
      authorizedScopes?: SignInScope[];
      /** Default 'likelyReal'. */
      realUserStatus?: RealUserStatus;
      /** Default: the state the request carried. */
      state?: string;
      delayMs?: number;
    }
  | { kind: 'failure'; /** Default 1001 (canceled). */ code?: number; message?: string; delayMs?: number }
  | { kind: 'failure'; code?: number; message?: string; delayMs?: number }
  | { kind: 'noCredential'; delayMs?: number }
  | { kind: 'never' };

export interface StandInRequest {
  scopes: SignInScope[];
  nonce?: string;
  state?: string;
  /** 'implicit' unless the request asked for one. */
  operation: 'implicit' | 'login' | 'refresh' | 'logout';
  user?: string;
  onMainThread: boolean;
}

/** What the kit puts in an identity token it issues, as Apple would. */
export interface IssuedTokenClaims {
  /** The user: the credential's `user`. */
  sub: string;
  /** The app's bundle identifier (or services ID). */
  audience: string;
  /** The nonce as the request carried it (the app sends the SHA-256 hex of its raw nonce). */
  nonce?: string;
  email?: string;
  /** Default true (sent as the string "true", as Apple does). */
  emailVerified?: boolean;
  /** Default false. */
  isPrivateEmail?: boolean;
  /** Default 2 (likely real). */
  realUserStatus?: number;
  /** Seconds since the epoch; default now. */
  issuedAt?: number;
  /** Default 600. */
  expiresInSec?: number;
  /** Default "https://appleid.apple.com". */
  issuer?: string;
  [claim: string]: unknown;
}

/** Apple's part on the server side: a signing key of the kit's own, its key set and tokens signed with it. */
export interface TokenIssuer {
  /** The kit's key set: pass it as verifyIdentityToken's `keys`. */
  readonly keys: { keys: object[] };
  /** An identity token signed with the kit's key, as Apple issues them. */
  issueIdentityToken(claims: IssuedTokenClaims): Promise<string>;
  /** Serves the kit's key set on 127.0.0.1, as Apple serves its own. */
  serveKeys(): Promise<{ url: string; close(): Promise<void> }>;
}

export interface StandIn extends TokenIssuer {
  /** The addon file: as IDBRIDGE_ADDON, it makes require('idbridge') use the stand-in. */
  addonPath: string;
  /** Whether the stand-in is a native build (else the JavaScript stand-in of the addon). */
  native: boolean;
  /** The raw control addon. */
  control: unknown;
  signIn: typeof signIn;
  getCredentialState: typeof getCredentialState;
  onCredentialRevoked: typeof onCredentialRevoked;
  signInWithApple: typeof signInWithApple;
  /** A window handle as Electron's getNativeWindowHandle() gives it. */
  createWindowHandle(): Buffer;
  releaseWindowHandle(handle: Buffer): void;
  /**
   * Queues the answer to a later sign-in, or a function of its request that gives one
   * (called once the request comes). Answers are taken in order; a sign-in that comes
   * before its answer waits for it.
   */
  nextAnswer(answer: StandInAnswer | ((request: StandInRequest) => StandInAnswer | Promise<StandInAnswer>)): void;
  /** What getCredentialState(user) answers. */
  setCredentialState(user: string, state: CredentialState | { code: number; message?: string }): void;
  /** Posts the system's notification that the user revoked the app's Sign in with Apple. */
  postCredentialRevoked(): void;
  /** The sign-in requests made so far, oldest first. */
  requests(): StandInRequest[];
  /** Forgets the requests made and the answers not yet taken; a sign-in still waiting never gets one. */
  reset(): void;
}

/**
 * Loads the stand-in platform (a build of this package off macOS) from `folder`,
 * or the first of IDBRIDGE_STAND_IN, the package's build/Release and its
 * prebuild for this platform that holds one; with none of them, or `folder`
 * 'javascript', the JavaScript stand-in of the addon. Throws when a folder named
 * on purpose holds no build.
 */
export function loadStandIn(folder?: string): StandIn;

/** The kit's token issuer alone, for a backend's tests: no addon, no stand-in. */
export function createTokenIssuer(): TokenIssuer;
