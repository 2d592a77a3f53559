/** What the callback receives when the sign-in succeeded. Empty fields are absent. */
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

/** What the callback receives when the sign-in failed. */
export interface SignInFailureResult {
  is_error: 'true';
  /** The framework's error code in decimal, for instance "1001" when the user canceled. */
  code: string;
  message: string;
}

export type SignInResult = SignInSuccessResult | SignInFailureResult;

/**
 * Starts Sign in with Apple over the window whose native view handle is in
 * `windowHandle` (8 bytes, native byte order). Returns true at once; the
 * callback is called once, later, on the script thread.
 * Throws "Wrong number of arguments" unless given exactly two arguments.
 */
export function signInWithApple(callback: (result: SignInResult) => void, windowHandle: Buffer): boolean;

/** The credential fields of a successful sign-in. */
export type SignInCredential = Omit<SignInSuccessResult, 'is_error'>;

export class SignInError extends Error {
  /** The framework's error code. */
  code: number;
}

/** signInWithApple as a promise: the credential, or a SignInError. */
export function signIn(windowHandle: Buffer): Promise<SignInCredential>;
