/** A model of your own choosing: where it is, and what it must be. */
export interface ModelSource {
  /** http(s) URL; redirects are followed (never from https to http). */
  url: string;
  /** SHA-256 of the file, 64 hexadecimal digits. */
  sha256: string;
  /** Size in bytes; checked when given. */
  size?: number;
  /** File name in the models folder; default: the URL's last path segment. */
  file?: string;
}

export interface ModelProgress {
  stage: 'download' | 'convert';
  file?: string;
  received: number;
  total: number | null;
}

export interface EnsureModelOptions {
  /** The models folder; default: defaultModelDir(). Created when missing. */
  dir?: string;
  /** Aborting stops the download with an AbortError (cause: the signal's reason); the part is kept. */
  signal?: AbortSignal;
  /**
   * Called as bytes arrive (`stage` 'download'; `file` names the transformers
   * file when a model is converted) and as a conversion writes (`stage`
   * 'convert'); `total` is null when the size is not known.
   */
  onProgress?: (progress: ModelProgress) => void;
  /**
   * A download that gets fewer than `bytes` in any `perMs` milliseconds is cut off and
   * continued by the next attempt; default { bytes: 65536, perMs: 30000 }.
   */
  minTransferRate?: { bytes: number; perMs: number };
}

/**
 * The path of the model in the folder, downloaded first when it is not there
 * (or not the model asked for). Each call downloads into a part file of its own
 * (an interrupted download is left as FILE.part and continued by the next call),
 * checks the size and the digest of what the file holds, and only then renames
 * it to FILE. What was verified is recorded in FILE.verified, so a later call
 * reads the model again only when it changed or was replaced. Calls for one
 * file in one process share one download. Symbolic
 * links, non-regular files and other users' files in the folder are refused.
 * A name of CONVERTIBLE_MODELS whose published file the hub does not serve
 * (HTTP 403 or 404) is made from the hub's transformers weights instead: each
 * file at a pinned revision and digest, converted on a worker thread, and the
 * result checked against its pinned digest before it is put in place.
 * Rejects with TypeError (a name or source that is not allowed), ModelDownloadError,
 * ModelDigestError, ModelStorageError, ModelConversionError or AbortError.
 */
export function ensureModel(model: keyof typeof PUBLISHED_MODELS | keyof typeof BUNDLED_MODELS | ModelSource,
  options?: EnsureModelOptions): Promise<string>;

/**
 * The file of a model a command line names: a name of MODEL_CATALOGUE (with no
 * file of that name here) is fetched and verified first (ensureModel with
 * `options`); anything else is returned as the path it is.
 */
export function modelFile(value: string, options?: EnsureModelOptions): Promise<string>;

/**
 * Writes the library's file for `model` to `out` (replaced whole or not at all):
 * a folder holding a transformers Whisper model (model.safetensors, config.json,
 * vocab.json), or a name or repository of CONVERTIBLE_MODELS ('base.en',
 * 'openai/whisper-base.en'), whose pinned files are first downloaded into
 * `dir` (default: defaultModelDir()). Resolves to the path and the SHA-256 of what was written.
 */
export function convertModel(model: string, out: string, options?: EnsureModelOptions): Promise<{ path: string; sha256: string }>;

/** $MURMURLINE_MODELS, else ~/.cache/murmurline/models ($XDG_CACHE_HOME), ~/Library/Caches/murmurline/models on macOS. */
export function defaultModelDir(): string;

/** The recognition library's published models and the SHA-1 digests its documentation gives. */
export const PUBLISHED_MODELS: Readonly<Record<
  'tiny' | 'tiny.en' | 'base' | 'base.en' | 'small' | 'small.en' | 'small.en-tdrz' | 'medium' | 'medium.en' |
  'large-v1' | 'large-v2' | 'large-v2-q5_0' | 'large-v3' | 'large-v3-q5_0' | 'large-v3-turbo' | 'large-v3-turbo-q5_0',
  string>>;
export const PUBLISHED_MODEL_BASE: string;

/** The models converted from the hub's transformers weights when their published file is not served. */
export const CONVERTIBLE_MODELS: Readonly<Record<'tiny' | 'tiny.en' | 'base' | 'base.en' | 'small' | 'small.en', {
  repo: string;
  revision: string;
  weights: { sha256: string; size: number };
  config: { sha256: string; size: number };
  vocab: { sha256: string; size: number };
  /** What the conversion writes. */
  converted: { sha256: string; size: number };
}>>;

/** Transformers files that are not a Whisper model the library can load; `file` is the one at fault. */
export class ModelConversionError extends Error {
  code: 'ERR_MODEL_CONVERSION';
  file: string | null;
}

/** The server refused the model, or the connection failed on every attempt. */
export class ModelDownloadError extends Error {
  code: 'ERR_MODEL_DOWNLOAD';
  reason: 'refused' | 'redirect' | 'interrupted' | 'unreachable';
  url: string;
  /** HTTP status, or null when the connection failed. */
  httpStatus: number | null;
}

/** What was downloaded is not the model asked for; nothing was put in place. */
export class ModelDigestError extends Error {
  code: 'ERR_MODEL_DIGEST';
  /** The check that failed, as `check`. */
  reason: 'sha256' | 'sha1' | 'size';
  check: 'sha256' | 'sha1' | 'size';
  expected: string | number;
  actual: string | number;
}

/** The folder cannot safely hold the model: a symbolic link, a non-regular or another user's file, or a full disk. */
export class ModelStorageError extends Error {
  code: 'ERR_MODEL_STORAGE';
  reason: 'unsafe' | 'changed' | 'noSpace' | 'missingPackage';
  path: string | null;
  /** The system's code ('ENOSPC', 'EDQUOT', 'ELOOP'), when it gave one. */
  systemCode: string | null;
}

/** Models that come as npm packages of their own, found installed (ensureModel('spoken-words')), never downloaded. */
export const BUNDLED_MODELS: Readonly<{
  'spoken-words': { package: '@murmurline/model-spoken-words'; file: string; sha256: string; size: number; languages: readonly string[] };
}>;

/** One model of MODEL_CATALOGUE. */
export interface CatalogueModel {
  name: string;
  /** About, as the library's documentation gives it (exact for packaged models). */
  sizeMiB: number;
  /** Whether the model knows English only (names ending in .en); the others know every code of LANGUAGES. */
  englishOnly: boolean;
  check: 'sha1' | 'sha256';
  digest: string;
  /** Whether ensureModel can make it from the hub's transformers weights when the file is not served. */
  convertible: boolean;
  /** The npm package that holds it, for a packaged model. */
  package?: string;
}

/** Every model ensureModel knows by name, for a picker, smallest first. */
export const MODEL_CATALOGUE: readonly CatalogueModel[];

/** The languages the recognition library knows: code → its name ('de' → 'german'), as --language takes them. */
export const LANGUAGES: Readonly<Record<string, string>>;
