'use strict';
// The page gets one function, window.murmurlineCaptions.requestPort(), and nothing else of Node or Electron.
require('murmurline-client/electron').exposeCaptionsPort();
