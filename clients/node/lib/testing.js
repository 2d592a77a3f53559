'use strict';
// murmurline-client/testing: what a host's own tests of its captions wiring
// need where Electron does not run.
const { standInElectron } = require('./electron_stand_ins');

module.exports = { standInElectron };
