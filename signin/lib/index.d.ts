/** What the native callback receives when the sign-in succeeded. Empty fields are absent. */
export interface SignInSuccessResult {
  is_error: 'false';
  /** The authorization code, for the server to redeem. */
  code?: string;
  /** The identity token (a JWT). */
  idToken?: string;
  email?: string;
  firstName?: string;
  middleName?: string;
  lastName?: string;
}

/** What the native callback receives when the sign-in failed. */
export interface SignInFailureResult {
  is_error: 'true';
  /** The framework's error code in decimal, for instance "1001" when the user canceled. */
  code: string;
  /** The framework's description of the error; its wording differs between systems. */
  message: string;
}

export type SignInResult = SignInSuccessResult | SignInFailureResult;

/**
 * Starts Sign in with Apple (full name and e-mail) over the window whose native
 * handle is in `windowHandle`: 8 bytes, native byte order, holding the address
 * of an NSView in a window (Electron's getNativeWindowHandle()) or of an
 * NSWindow. Any other object is refused with a TypeError; a handle to freed or
 * foreign memory cannot be detected and crashes the process. Returns true at
 * once; the callback is called once, later, on the script thread.
 * Throws "Wrong number of arguments" unless given exactly two arguments; throws
 * a SignInError with reason 'unsupported' where Sign in with Apple does not exist.
 */
export function signInWithApple(callback: (result: SignInResult) => void, windowHandle: Buffer): boolean;

/** Scopes a sign-in can ask for. */
export type SignInScope = 'fullName' | 'email';

export interface SignInOptions {
  /**
   * A value chosen for this one attempt (best: random, and its SHA-256 hash sent
   * here); the identity token carries it back in its "nonce" claim, so the
   * server can bind the token to the attempt.
   */
  nonce?: string;
  /** Opaque text returned unchanged with the credential. */
  state?: string;
  /** What to ask the user for; both by default. */
  scopes?: SignInScope[];
  /**
   * What the request asks for: 'login' (a sign-in), 'refresh' (a new credential for `user`, who signed
   * in before) or 'logout' (of `user`); by default the framework's own choice (an implicit sign-in).
   */
  operation?: 'login' | 'refresh' | 'logout';
  /** The user (a credential's `user`) a refresh or a logout is for; required for them. */
  user?: string;
}

export type RealUserStatus = 'unsupported' | 'unknown' | 'likelyReal';

/**
 * The credential of a successful sign-in. The optional fields the framework
 * left empty are absent; a credential without user, token or code is a
 * SignInError ('invalidResponse') instead.
 */
export interface SignInCredential {
  /** The stable identifier of the user for this app (the token's "sub"). */
  user: string;
  /** The identity token (a JWT) for the server to verify. */
  idToken: string;
  /** The authorization code, for the server to redeem. */
  code: string;
  /** As given in the options; empty when none was given. */
  state: string;
  /** Only on the first sign-in of a user, and only when asked for. */
  email?: string;
  firstName?: string;
  middleName?: string;
  lastName?: string;
  /** The scopes the user granted. */
  authorizedScopes: SignInScope[];
  realUserStatus?: RealUserStatus;
}

export type SignInErrorReason =
  | 'canceled'
  | 'failed'
  | 'invalidResponse'
  | 'notHandled'
  | 'notInteractive'
  | 'unknown'
  | 'unsupported';

/** A sign-in or credential-state request that did not succeed. */
/** The `code` of each of the package's errors (idbridge/server's included). */
export const ERROR_CODES: Readonly<{
  SignInError: 'ERR_SIGN_IN'; TokenVerificationError: 'ERR_TOKEN_VERIFICATION'; TokenEndpointError: 'ERR_TOKEN_ENDPOINT';
  CodeRedemptionError: 'ERR_CODE_REDEMPTION';
}>;

export class SignInError extends Error {
  code: 'ERR_SIGN_IN';
  /** The framework's error code (1001: the user canceled); null when unsupported. */
  systemCode: number | null;
  reason: SignInErrorReason;
  /** The framework's error domain, when it gave one. */
  domain: string | null;
}

/**
 * Signs in over the window whose native handle is `windowHandle` (see
 * signInWithApple). Always settles: the credential, or a SignInError (the
 * framework's failure, or 'unsupported' at once off macOS 11+), or a TypeError
 * for a bad handle or option.
 */
export function signIn(windowHandle: Buffer, options?: SignInOptions): Promise<SignInCredential>;

export type CredentialState = 'authorized' | 'revoked' | 'notFound' | 'transferred';

/** Whether the user's authorization of this app still stands. */
export function getCredentialState(user: string): Promise<CredentialState>;

/**
 * Calls `listener` (on the script thread) each time the system says that the
 * user revoked the app's use of Sign in with Apple, while the app runs: sign
 * the user out, or ask getCredentialState. Gives the function that stops it.
 * Listening never keeps the process alive. Off macOS 11+ nothing is ever heard.
 */
export function onCredentialRevoked(listener: () => void): () => void;

/** False off macOS and below macOS 11. */
export function isAvailable(): boolean;

/** How formatFullName writes a name. */
export type FullNameStyle = 'default' | 'short' | 'medium' | 'long' | 'abbreviated';

/**
 * A user's name from a credential's firstName, middleName and lastName:
 * 'short' the given name, 'medium' (and 'default') given and family, 'long'
 * every part, 'abbreviated' the initials; in Chinese, Japanese or Korean
 * script the family name first, with no spaces (and alone when abbreviated).
 * '' when it holds none.
 */
export function formatFullName(
  credential: { firstName?: string; middleName?: string; lastName?: string }, style?: FullNameStyle): string;
