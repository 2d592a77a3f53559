// The bridge for ES modules: the same exports as require('murmurline-client/server'), named.
import server from './server.js';

export const { startBridge, CLOSE_CODES } = server;
export default server;
