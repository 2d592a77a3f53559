// The test kit for ES modules: the same exports as require('idbridge/testing'), named.
import testing from './testing.js';

export const { loadStandIn, createTokenIssuer } = testing;
export default testing;
