'use strict';
// Loads the built idbridge addon and the stand-in platform's control addon.
const path = require('node:path');

const buildDir = path.resolve(process.env.IDBRIDGE_BUILD_DIR || path.join(__dirname, '..', '..', 'build', 'signin'));

module.exports = {
  idbridge: require(path.join(buildDir, 'idbridge.node')),
  platform: require(path.join(buildDir, 'stand_in_control.node')),
  buildDir,
};
