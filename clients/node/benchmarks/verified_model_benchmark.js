#!/usr/bin/env node
'use strict';
// What ensureModel costs at a launch once a model is in place: the first call
// reads the whole file to check its digest; a later one reads its record.
// Prints both times and their ratio, measured in this run.
//
//   node benchmarks/verified_model_benchmark.js [SIZE_MB]   (default 1024)
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const crypto = require('node:crypto');
const { ensureModel } = require('../lib/models');

async function main() {
  const megabytes = Number(process.argv[2] || 1024);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'murmurline-verified-bench-'));
  try {
    // A model-sized file of varied bytes (a hole of zeros would read faster than a disk does).
    const file = path.join(dir, 'model.bin');
    const hash = crypto.createHash('sha256');
    const out = fs.openSync(file, 'w');
    const block = crypto.randomBytes(1024 * 1024);
    for (let i = 0; i < megabytes; i += 1) {
      block.writeUInt32LE(i, 0);
      fs.writeSync(out, block);
      hash.update(block);
    }
    fs.closeSync(out);
    // The server is never asked: the model is in place.
    const source = { url: 'http://127.0.0.1:9/model.bin', sha256: hash.digest('hex'), size: megabytes * 1024 * 1024 };
    const timed = async () => {
      const start = process.hrtime.bigint();
      await ensureModel(source, { dir });
      return Number(process.hrtime.bigint() - start) / 1e6;
    };
    const first = await timed();
    const later = [await timed(), await timed(), await timed()].sort((a, b) => a - b)[1];
    console.log(`${megabytes} MB model in place: first call ${first.toFixed(1)} ms (reads it whole), `
      + `later calls ${later.toFixed(2)} ms (median of 3): ratio ${(later / first).toFixed(5)}`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
