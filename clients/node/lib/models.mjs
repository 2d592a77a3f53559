// Model fetching for ES modules: the same exports as require('murmurline-client/models'), named.
import models from './models.js';

export const {
  ensureModel, defaultModelDir, PUBLISHED_MODELS, PUBLISHED_MODEL_BASE, ModelDownloadError, ModelDigestError,
  ModelStorageError,
} = models;
export default models;
