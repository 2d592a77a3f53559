/** Apple's published key set, the default of `keys`. */
export const APPLE_KEYS_URL: string;

export interface VerifyIdentityTokenOptions {
  /** The app's bundle identifier (or services ID); a token for any other audience is refused. */
  audience: string | string[];
  /**
   * The raw nonce the app kept for this one sign-in attempt. By default the
   * token must carry its SHA-256 in hex, which is what the app sends to Apple.
   */
  nonce: string;
  /** false when the app sent the raw nonce itself: the token must then carry it unchanged. Default true. */
  nonceHashed?: boolean;
  /** Default "https://appleid.apple.com". */
  issuer?: string;
  /**
   * The URL of a key set (default Apple's), fetched with a timeout and cached by
   * its HTTP caching headers, or a key set object ({ keys: JWK[] }). A URL is
   * https (plain http only on loopback), else a TypeError.
   */
  keys?: string | URL | { keys: object[] };
  /** Tolerance of "exp", "nbf" and "iat", in seconds. Default 60. */
  clockToleranceSec?: number;
  /** The time to check against (a Date or milliseconds). Default: now. */
  now?: Date | number;
  /** How long a fetch of the key set may take. Default 5000. */
  keysTimeoutMs?: number;
  /** The least time between two fetches of a key set, failed ones included. Default 60000. */
  keysRefetchFloorMs?: number;
  /**
   * How long past its expiry a fetched key set still serves while fetching it
   * again fails (an outage of the key server). Default 3600000 (one hour); 0 never.
   */
  keysStaleIfErrorMs?: number;
  /** The largest key set answer, in bytes once decompressed. Default 1048576. */
  maxResponseBytes?: number;
  /** Tokens longer than this are refused as malformed before they are parsed. Default 16384. */
  maxTokenBytes?: number;
}

/** The verified claims of an identity token. */
export interface IdentityTokenClaims {
  iss: string;
  aud: string | string[];
  /** The user's stable identifier for the app: the credential's `user`. */
  sub: string;
  iat: number;
  exp: number;
  nonce: string;
  nonce_supported?: boolean;
  email?: string;
  email_verified?: boolean;
  is_private_email?: boolean;
  /** 0 unsupported, 1 unknown, 2 likely real. */
  real_user_status?: number;
  auth_time?: number;
  [claim: string]: unknown;
}

export type TokenVerificationReason =
  | 'malformed'
  | 'signature'
  | 'unknownKey'
  | 'algorithm'
  | 'issuer'
  | 'audience'
  | 'expired'
  | 'notYetValid'
  | 'nonce'
  | 'keysUnavailable';

export class TokenVerificationError extends Error {
  code: 'ERR_TOKEN_VERIFICATION';
  reason: TokenVerificationReason;
}

/**
 * Verifies an identity token by Apple's rules (RS256 by a key of the key set,
 * issuer, audience, expiry, issue time, nonce) and gives its claims; rejects
 * with a TokenVerificationError, a TypeError when `audience` or `nonce` is
 * missing or an option has the wrong type, or a RangeError when an option is out of range.
 */
export function verifyIdentityToken(idToken: string, options: VerifyIdentityTokenOptions): Promise<IdentityTokenClaims>;

export interface ClientSecretOptions {
  /** The team ID of the developer account: ten capital letters and digits. */
  teamId: string;
  /** The bundle identifier or services ID the code was issued to. */
  clientId: string;
  /** The ID of the Sign in with Apple key: ten capital letters and digits. */
  keyId: string;
  /** The key's .p8 file (PKCS #8 PEM), or a KeyObject. */
  privateKey: string | import('node:crypto').KeyObject;
  /** Lifetime in seconds, 1 to 15777000 (six months). Default 3600. */
  ttlSec?: number;
  /** The time of issue (a Date or finite milliseconds). Default: now. */
  now?: Date | number;
}

/** An ES256 JWT for the token endpoint's client_secret. */
export function createClientSecret(options: ClientSecretOptions): Promise<string>;

/** What every request to Apple's token and revocation endpoints takes. */
export interface AppleEndpointOptions {
  clientId: string;
  clientSecret: string;
  /** Default: the global fetch. */
  fetch?: typeof fetch;
  /** The deadline of the whole exchange, the answer's body included, 1 to 2147483647. Default 10000. */
  timeoutMs?: number;
  /** The largest answer, in bytes once decompressed. Default 1048576. */
  maxResponseBytes?: number;
}

export interface RedeemOptions extends AppleEndpointOptions {
  /** The redirect URI the code was issued for (web sign-ins). */
  redirectUri?: string;
  /** Default "https://appleid.apple.com/auth/token"; https (plain http only on loopback), else a TypeError. */
  tokenUrl?: string;
}

export interface RefreshOptions extends AppleEndpointOptions {
  /** As redeemAuthorizationCode's. */
  tokenUrl?: string;
}

export interface RevokeOptions extends AppleEndpointOptions {
  /** What the token is. Default 'refresh_token'. */
  tokenTypeHint?: 'refresh_token' | 'access_token';
  /** Default "https://appleid.apple.com/auth/revoke"; https (plain http only on loopback), else a TypeError. */
  revokeUrl?: string;
}

export interface TokenResponse {
  access_token: string;
  token_type: string;
  expires_in: number;
  refresh_token?: string;
  id_token: string;
  [field: string]: unknown;
}

/** A request to Apple's token or revocation endpoint that did not succeed. */
export class TokenEndpointError extends Error {
  code: 'ERR_TOKEN_ENDPOINT' | 'ERR_CODE_REDEMPTION';
  /** 'unreachable' (no answer), 'refused' (an HTTP status other than 200) or 'invalidResponse' (a 200 without a token). */
  reason: 'unreachable' | 'refused' | 'invalidResponse';
  /** The HTTP status of Apple's answer; null when there was none. */
  httpStatus: number | null;
  /** Apple's error code ("invalid_grant", ...); null when it gave none. */
  error: string | null;
  /** What was asked. */
  operation: 'redeem' | 'refresh' | 'revoke';
}

/** An authorization code that Apple did not redeem (operation 'redeem'). */
export class CodeRedemptionError extends TokenEndpointError {
  code: 'ERR_CODE_REDEMPTION';
}

/**
 * Redeems an authorization code at Apple's token endpoint. A refusal, and a 200
 * that is not an object with an access_token or id_token, reject with a
 * CodeRedemptionError carrying Apple's `error` when it gave one.
 */
export function redeemAuthorizationCode(code: string, options: RedeemOptions): Promise<TokenResponse>;

/**
 * A new access token and identity token for a refresh token: the check that
 * the user's account with Apple still stands. Refusals reject as
 * redeemAuthorizationCode's do, with a TokenEndpointError (operation 'refresh').
 */
export function refreshAccessToken(refreshToken: string, options: RefreshOptions): Promise<TokenResponse>;

/**
 * Revokes a user's refresh (or access) token, as Apple asks of apps that let users
 * delete their account; resolves once Apple answered 200, else rejects with a
 * TokenEndpointError (operation 'revoke').
 */
export function revokeToken(token: string, options: RevokeOptions): Promise<void>;
