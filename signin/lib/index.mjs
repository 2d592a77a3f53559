// The package for ES modules: the same exports as require('idbridge'), named.
import idbridge from './index.js';

export const { signIn, getCredentialState, isAvailable, signInWithApple, SignInError } = idbridge;
export default idbridge;
