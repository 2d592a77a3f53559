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

export interface EnsureModelOptions {
  /** The models folder; default: defaultModelDir(). Created when missing. */
  dir?: string;
  /** Aborting stops the download with an AbortError (cause: the signal's reason); the part is kept. */
  signal?: AbortSignal;
  /** Called as bytes arrive; `total` is null when the size is not known. */
  onProgress?: (progress: { received: number; total: number | null }) => void;
}

/**
 * The path of the model in the folder, downloaded first when it is not there
 * (or not the model asked for). Downloads to FILE.part, continues an interrupted
 * download where it can, and renames it to FILE only once size and digest match.
 * Rejects with TypeError (a name or source that is not allowed), ModelDownloadError,
 * ModelDigestError or AbortError.
 */
export function ensureModel(model: keyof typeof PUBLISHED_MODELS | ModelSource, options?: EnsureModelOptions): Promise<string>;

/** $MURMURLINE_MODELS, else ~/.cache/murmurline/models ($XDG_CACHE_HOME), ~/Library/Caches/murmurline/models on macOS. */
export function defaultModelDir(): string;

/** The recognition library's published models and the SHA-1 digests its documentation gives. */
export const PUBLISHED_MODELS: Readonly<Record<
  'tiny' | 'tiny.en' | 'base' | 'base.en' | 'small' | 'small.en' | 'small.en-tdrz' | 'medium' | 'medium.en' |
  'large-v1' | 'large-v2' | 'large-v2-q5_0' | 'large-v3' | 'large-v3-q5_0' | 'large-v3-turbo' | 'large-v3-turbo-q5_0',
  string>>;
export const PUBLISHED_MODEL_BASE: string;

/** The server refused the model, or the connection failed on every attempt. */
export class ModelDownloadError extends Error {
  url: string;
  /** HTTP status, or null when the connection failed. */
  status: number | null;
}

/** What was downloaded is not the model asked for; nothing was put in place. */
export class ModelDigestError extends Error {
  check: 'sha256' | 'sha1' | 'size';
  expected: string | number;
  actual: string | number;
}
