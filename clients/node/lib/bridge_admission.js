'use strict';
// Which upgrades become runs: the bridge's path exactly, an allowed origin, a
// free place, and the host's authorize(); everything else is refused in plain
// HTTP before any WebSocket exists, or left to the host's own handlers.
const http = require('node:http');

// A request's path as the page wrote it, its query aside.
function pathAsWritten(url) {
  const query = url.indexOf('?');
  return query === -1 ? url : url.slice(0, query);
}

function refuse(socket, status) {
  socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// The refusal the host's authorize() gave: only true admits (a hook that forgets to return refuses);
// a number is that status; anything else is 403.
function refusalOf(answer) {
  if (answer === true) return null;
  if (Number.isInteger(answer) && answer >= 400 && answer <= 599) return answer;
  return 403;
}

// The host's answer for this connection, as a refusal (null admits): a throw is 500, no answer
// within the deadline 503, and a page that left meanwhile needs none (undefined).
function authorization(request, socket, { authorize, authorizeTimeoutMs, hookFailed }) {
  return new Promise((resolve) => {
    const settle = (refusal) => {
      clearTimeout(deadline);
      socket.removeListener('end', left).removeListener('close', left);
      resolve(refusal);
    };
    // The page's end of the connection closing (its 'end': the socket itself stays half open).
    const left = () => settle(undefined);
    const deadline = setTimeout(() => settle(503), authorizeTimeoutMs);
    socket.once('end', left).once('close', left);
    Promise.resolve().then(() => authorize(request)).then((answer) => settle(refusalOf(answer)), (error) => {
      hookFailed('authorize', request, error);
      settle(500);
    });
  });
}

/**
 * The bridge's 'upgrade' handler: hands each admitted upgrade to `upgrade`.
 * `places` counts what holds a place (runs, models being fetched); the sockets
 * waiting for authorize() (places.waiting) hold one too.
 */
function admitUpgrades({ path, origins, maxRuns, authorize, authorizeTimeoutMs, hookFailed, places, upgrade }) {
  const admit = async (request, socket, head) => {
    socket.on('error', () => socket.destroy());
    if (!origins.includes(request.headers.origin)) return refuse(socket, 403);
    if (places.taken() + places.waiting.size >= maxRuns) return refuse(socket, 503);
    if (authorize) {
      places.waiting.add(socket);
      let refusal;
      try {
        refusal = await authorization(request, socket, { authorize, authorizeTimeoutMs, hookFailed });
      } finally {
        places.waiting.delete(socket);
      }
      // A page that left is done with: its half-open socket would hold the server's close.
      if (refusal === undefined || socket.destroyed) return socket.destroy();
      if (refusal !== null) return refuse(socket, refusal);
      if (places.taken() >= maxRuns) return refuse(socket, 503);
    }
    // Without an asynchronous check of its own, ws completes the upgrade at once: the run is counted now.
    return upgrade(request, socket, head);
  };
  // Only the path exactly as written is the bridge's: a normalised one (/./murmurline, /%2e/murmurline,
  // http://host/murmurline) may be a host handler's too, and two upgrades of one socket end the host.
  return (request, socket, head) => {
    if (pathAsWritten(request.url) !== path) return;
    admit(request, socket, head).catch(() => socket.destroy());
  };
}

module.exports = { admitUpgrades };
