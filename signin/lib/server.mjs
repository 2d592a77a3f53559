// The server side for ES modules: the same exports as require('idbridge/server'), named.
import server from './server.js';

export const {
  verifyIdentityToken, createClientSecret, redeemAuthorizationCode, refreshAccessToken, revokeToken,
  TokenVerificationError, TokenEndpointError, CodeRedemptionError, APPLE_KEYS_URL,
} = server;
export default server;
