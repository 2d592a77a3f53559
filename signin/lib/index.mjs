// The package for ES modules: the same exports as require('idbridge'), named.
import idbridge from './index.js';

export const { signIn, getCredentialState, onCredentialRevoked, isAvailable, signInWithApple, SignInError } = idbridge;
export default idbridge;
