// The package for ES modules: the same exports as require('idbridge'), named.
import idbridge from './index.js';

export const {
  signIn, getCredentialState, onCredentialRevoked, isAvailable, signInWithApple, SignInError, ERROR_CODES, formatFullName,
} = idbridge;
export default idbridge;
