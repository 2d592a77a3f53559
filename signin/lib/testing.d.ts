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
  | { kind: 'noCredential'; delayMs?: number }
  | { kind: 'never' };

export interface StandInRequest {
  scopes: SignInScope[];
  nonce?: string;
  state?: string;
  onMainThread: boolean;
}

export interface StandIn {
  /** The addon file: as IDBRIDGE_ADDON, it makes require('idbridge') use the stand-in. */
  addonPath: string;
  /** The raw control addon. */
  control: unknown;
  signIn: typeof signIn;
  getCredentialState: typeof getCredentialState;
  onCredentialRevoked: typeof onCredentialRevoked;
  signInWithApple: typeof signInWithApple;
  /** A window handle as Electron's getNativeWindowHandle() gives it. */
  createWindowHandle(): Buffer;
  releaseWindowHandle(handle: Buffer): void;
  /** Queues the answer to a later sign-in; answers are taken in order. */
  nextAnswer(answer: StandInAnswer): void;
  /** What getCredentialState(user) answers. */
  setCredentialState(user: string, state: CredentialState | { code: number; message?: string }): void;
  /** Posts the system's notification that the user revoked the app's Sign in with Apple. */
  postCredentialRevoked(): void;
  /** The sign-in requests made so far, oldest first. */
  requests(): StandInRequest[];
  /** Forgets the requests made and the answers not yet taken. */
  reset(): void;
}

/**
 * Loads the stand-in platform (a build of this package off macOS) from `folder`,
 * or the first of IDBRIDGE_STAND_IN, the package's build/Release and its
 * prebuild for this platform that holds one. Throws when there is none.
 */
export function loadStandIn(folder?: string): StandIn;
