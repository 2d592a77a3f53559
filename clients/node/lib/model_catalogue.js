'use strict';
// The Whisper models murmurline knows by name, and where each can be had: the
// recognition library's published file, or the transformers weights on the
// model hub converted here. Every digest is pinned: nothing unverified is used.

/** The model hub; HF_ENDPOINT names a mirror, as for the hub's own client. */
function hubEndpoint() {
  return (process.env.HF_ENDPOINT || 'https://huggingface.co').replace(/\/+$/, '');
}

/**
 * The library's published models, with the SHA-1 digests its documentation
 * gives for them (models/README.md of whisper.cpp).
 */
const PUBLISHED_MODELS = Object.freeze({
  tiny: 'bd577a113a864445d4c299885e0cb97d4ba92b5f',
  'tiny.en': 'c78c86eb1a8faa21b369bcd33207cc90d64ae9df',
  base: '465707469ff3a37a2b9b8d8f89f2f99de7299dac',
  'base.en': '137c40403d78fd54d454da0f9bd998f78703390c',
  small: '55356645c2b361a969dfd0ef2c5a50d530afd8d5',
  'small.en': 'db8a495a91d927739e50b3fc1cc4c6b8f6c2d022',
  'small.en-tdrz': 'b6c6e7e89af1a35c08e6de56b66ca6a02a2fdfa1',
  medium: 'fd9727b6e1217c2f614f9b698455c4ffd82463b4',
  'medium.en': '8c30f0e44ce9560643ebd10bbe50cd20eafd3723',
  'large-v1': 'b1caaf735c4cc1429223d5a74f0f4d0b9b59a299',
  'large-v2': '0f4c8e34f21cf1a914c59d8b3ce882345ad349d6',
  'large-v2-q5_0': '00e39f2196344e901b3a2bd5814807a769bd1630',
  'large-v3': 'ad82bf6a9043ceed055076d0fd39f5f186ff8062',
  'large-v3-q5_0': 'e6e2ed78495d403bef4b7cff42ef4aaadcfea8de',
  'large-v3-turbo': '4af2b29d7ec73d781377bfd1758ca957a807e941',
  'large-v3-turbo-q5_0': 'e050f7970618a659205450ad97eb95a18d69c9ee',
});

/** Each published model's size as the library's documentation gives it (models/README.md), in MiB. */
const PUBLISHED_MODEL_MIB = Object.freeze({
  tiny: 75, 'tiny.en': 75, base: 142, 'base.en': 142, small: 466, 'small.en': 466, 'small.en-tdrz': 465,
  medium: 1536, 'medium.en': 1536, 'large-v1': 2970, 'large-v2': 2970, 'large-v2-q5_0': 1126, 'large-v3': 2970,
  'large-v3-q5_0': 1126, 'large-v3-turbo': 1536, 'large-v3-turbo-q5_0': 547,
});

/** Where the library's maintainers publish its models, on the hub. */
function publishedModelBase() {
  return `${hubEndpoint()}/ggerganov/whisper.cpp/resolve/main/`;
}

const file = (sha256, size) => Object.freeze({ sha256, size });
const MULTILINGUAL_VOCAB = file('8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9', 835550);
const ENGLISH_VOCAB = file('3ba3c3109ff33976c4bd966589c11ee14fcaa1f4c9e5e154c2ed7f99d80709e7', 798156);

/**
 * OpenAI's weights in the transformers library's format, at a pinned revision,
 * with the SHA-256 of each file the converter reads and of what it writes from them.
 */
const CONVERTIBLE_MODELS = Object.freeze({
  tiny: Object.freeze({
    repo: 'openai/whisper-tiny', revision: '169d4a4341b33bc18d8881c4b69c2e104e1cc0af',
    weights: file('7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395', 151061672),
    config: file('ffdccec4f3211f4c63310f2b7098f309fe70f3952cedc5e4d11e43f5b2379b98', 1983),
    vocab: MULTILINGUAL_VOCAB,
    converted: file('087bb37fc508ff87a4bbd9c6fe98ae981463a4558f8bfe7fc941ccee93db1be4', 77691713),
  }),
  'tiny.en': Object.freeze({
    repo: 'openai/whisper-tiny.en', revision: '87c7102498dcde7456f24cfd30239ca606ed9063',
    weights: file('db59695928ded6043adaef491a53ef4e12da9611184d77c53baa691a60b958ad', 151060136),
    config: file('b5366317df280f79e6cc366f259f379674f81a8721d458acf2e00680ccb10b1d', 1937),
    vocab: ENGLISH_VOCAB,
    converted: file('90bb0f3cf3417945bcd7c7ca1241bee3353704d9b048dfa7d02c7c7590637af4', 77704698),
  }),
  base: Object.freeze({
    repo: 'openai/whisper-base', revision: 'e37978b90ca9030d5170a5c07aadb050351a65bb',
    weights: file('07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b', 290403936),
    config: file('a153c53883a6799b6f056b4a8d1a515c9926d03994682ba88a7616618d7da0c1', 1983),
    vocab: MULTILINGUAL_VOCAB,
    converted: file('352bfd3d9e2778910e77ed7dc1b9e3cde0516af6ea2f7b1dcfbb20c63091622e', 147951465),
  }),
  'base.en': Object.freeze({
    repo: 'openai/whisper-base.en', revision: '911407f4214e0e1d82085af863093ec0b66f9cd6',
    weights: file('d4dd5542fd6a1d35639e21384238f3bfe6c557c849d392b5905d33ee29e71db5', 290401888),
    config: file('160c1df40a60d4ef5a6014d536fd845c33aabfd1f318458ac7f87cfe91ebbe76', 1937),
    vocab: ENGLISH_VOCAB,
    converted: file('a8605ce746ff9c44606ab69987e1ac80abed873f19fba357fda7393a0f11b796', 147964194),
  }),
  small: Object.freeze({
    repo: 'openai/whisper-small', revision: '973afd24965f72e36ca33b3055d56a652f456b4d',
    weights: file('1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b', 966995080),
    config: file('e6a2b489da1b5aed65a8eb8d1e7466fa867ad5643a8bc138ba708bd56b2875c4', 1967),
    vocab: MULTILINGUAL_VOCAB,
    converted: file('27c9800243f4da69bb161661046abfe623e3da6aa8b61d6bd041e6eb7a82f04d', 487601967),
  }),
  'small.en': Object.freeze({
    repo: 'openai/whisper-small.en', revision: 'e8727524f962ee844a7319d92be39ac1bd25655a',
    weights: file('6014ac49b506df900f66f4aca6b0801eed7245594ace97bcaf73e0ae5b863066', 966992008),
    config: file('3441094addfb2a31ef62ea117e95bd6e437bbad8e93d3697fe420a4a6d3603a5', 1943),
    vocab: ENGLISH_VOCAB,
    converted: file('cc94c50f0a14d4a3d696233a6411d3d6a86838dc1ef6a0b735b8cae245f4c1fe', 487614184),
  }),
});

/** The files of a transformers repository the converter reads, by its name for them. */
const TRANSFORMERS_FILES = Object.freeze({ weights: 'model.safetensors', config: 'config.json', vocab: 'vocab.json' });

/** The catalogue entry of a name ('base.en') or a repository ('openai/whisper-base.en'), or null. */
function convertibleModel(name) {
  if (Object.hasOwn(CONVERTIBLE_MODELS, name)) return { name, ...CONVERTIBLE_MODELS[name] };
  const found = Object.keys(CONVERTIBLE_MODELS).find((key) => CONVERTIBLE_MODELS[key].repo === name);
  return found === undefined ? null : { name: found, ...CONVERTIBLE_MODELS[found] };
}

/** Where one of a catalogue entry's files is served, at its pinned revision. */
function transformersFileUrl(entry, role) {
  return `${hubEndpoint()}/${entry.repo}/resolve/${entry.revision}/${TRANSFORMERS_FILES[role]}`;
}

/**
 * Every model the library publishes, for a picker: { name, sizeMiB (about,
 * as documented), englishOnly, check, digest, convertible (from the hub's
 * weights when the file is not served) }, smallest first.
 */
function modelCatalogue() {
  return Object.keys(PUBLISHED_MODELS).map((name) => Object.freeze({
    name, sizeMiB: PUBLISHED_MODEL_MIB[name], englishOnly: /\.en(-|$)/.test(name), check: 'sha1',
    digest: PUBLISHED_MODELS[name], convertible: Object.hasOwn(CONVERTIBLE_MODELS, name),
  })).sort((a, b) => a.sizeMiB - b.sizeMiB);
}

module.exports = {
  PUBLISHED_MODELS, CONVERTIBLE_MODELS, TRANSFORMERS_FILES, publishedModelBase, convertibleModel, transformersFileUrl,
  modelCatalogue,
};
