'use strict';
// Serves the live-captions page and, on the same port, the bridge to
// murmurline: what `scripts/transcribe_demo.sh --browser` runs, and what the
// browser tests drive.
const http = require('node:http');
const fs = require('node:fs');
const path = require('node:path');
const { startBridge } = require('../../lib/server');

const browserModules = path.join(__dirname, '..', '..', 'lib', 'browser');
// Every file the page may ask for, by its URL path; nothing else is served.
const files = new Map([
  ['/', path.join(__dirname, 'index.html')],
  ['/page.mjs', path.join(__dirname, 'page.mjs')],
  ...fs.readdirSync(browserModules).filter((name) => name.endsWith('.mjs'))
    .map((name) => [`/murmurline-client/browser/${name}`, path.join(browserModules, name)]),
]);
const types = { '.html': 'text/html; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8' };

/**
 * Starts the page and the bridge on `host`:`port` (a free one by default);
 * `onRun` as the bridge takes it (the host's own use of each run), and
 * `bridgeOptions` any other of the bridge's options; resolves to
 * { url, bridge, close() }.
 */
async function startDemoServer({ murmurline, host = '127.0.0.1', port = 0, maxRuns = 2, onRun, bridgeOptions = {} }) {
  const server = http.createServer((req, res) => {
    const file = req.method === 'GET' ? files.get(new URL(req.url, 'http://page').pathname) : undefined;
    if (!file) return res.writeHead(404).end('not found');
    res.writeHead(200, { 'content-type': types[path.extname(file)], 'cache-control': 'no-store' });
    return fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(port, host, resolve));
  const url = `http://${host}:${server.address().port}`;
  const bridge = await startBridge({ murmurline, origins: [url], server, maxRuns, clientOptions: ['language'], onRun,
    ...bridgeOptions });
  return {
    url,
    bridge,
    async close() {
      await bridge.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

module.exports = { startDemoServer };

if (require.main === module) {
  // node demo_server.js -m MODEL [--port N] [murmurline options as --name value, e.g. --step 2000]
  const args = process.argv.slice(2);
  const murmurline = { quiet: true };
  let port = 8080;
  for (let i = 0; i < args.length; i += 2) {
    const [name, value] = [args[i], args[i + 1]];
    if (value === undefined) throw new Error(`${name} needs a value`);
    if (name === '--port') port = Number(value);
    else if (name === '-m' || name === '--model') murmurline.model = value;
    else if (name === '--executable') murmurline.executable = value;
    else if (['--step', '--length', '--keep', '--threads'].includes(name)) murmurline[name.slice(2)] = Number(value);
    else if (name === '--language') murmurline.language = value;
    else throw new Error(`unknown option: ${name}`);
  }
  if (!murmurline.model) {
    process.stderr.write('demo server: give the model: -m FILE, or a name (-m base.en, fetched once and verified)\n');
    process.exit(1);
  }
  // A name rather than a file: fetched (once, verified) into the models folder first.
  const { modelFile } = require('../../lib/models');
  const { withProgressBar } = require('../../lib/progress_bar');
  withProgressBar(process.stderr, (onProgress) => modelFile(murmurline.model, { onProgress }))
    .then((file) => startDemoServer({ murmurline: { ...murmurline, model: file }, port })).then(({ url }) => {
    process.stdout.write(`live captions at ${url}/ (open it in a browser, allow the microphone; Ctrl-C stops)\n`);
  }, (error) => {
    process.stderr.write(`demo server: ${error.message}\n`);
    process.exit(1);
  });
}
