// Model fetching for ES modules: the same exports as require('murmurline-client/models'), named.
import models from './models.js';

export const {
  ensureModel, modelFile, convertModel, defaultModelDir, PUBLISHED_MODELS, CONVERTIBLE_MODELS, BUNDLED_MODELS, MODEL_CATALOGUE,
  LANGUAGES, PUBLISHED_MODEL_BASE,
  ModelDownloadError, ModelDigestError, ModelStorageError, ModelConversionError,
} = models;
export default models;
