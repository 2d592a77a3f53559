// The model-file checks on files built here: a voice-activity network laid out
// as the library's loader reads it, and generated Whisper models, each with one
// fault.

#include "model_file_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <istream>
#include <string>
#include <vector>

#include "bytes_buffer.h"
#include "model_layout.h"
#include "murmurline_harness.h"
#include "test_model.h"

namespace {

// Copies the four bytes as they lie in memory, so the files built here have the byte order of the
// machine running the test.
std::string i32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

struct vad_tensor {
  std::string name;
  int32_t type;  // 0 f32, 1 f16
  std::vector<int32_t> dims;
};

// The Silero network's tensors with the shapes the library's graph is built for.
std::vector<vad_tensor> silero_tensors() {
  // The tests pick entries by position: 0 is the one repeated, 2 the one given another shape and 5
  // the one removed. Reordering the list changes which tensor the expected messages must name.
  return {
      {"_model.stft.forward_basis_buffer", 1, {256, 1, 258}},
      {"_model.encoder.0.reparam_conv.weight", 1, {3, 129, 128}},
      {"_model.encoder.0.reparam_conv.bias", 0, {128}},
      {"_model.encoder.1.reparam_conv.weight", 1, {3, 128, 64}},
      {"_model.encoder.1.reparam_conv.bias", 0, {64}},
      {"_model.encoder.2.reparam_conv.weight", 1, {3, 64, 64}},
      {"_model.encoder.2.reparam_conv.bias", 0, {64}},
      {"_model.encoder.3.reparam_conv.weight", 1, {3, 64, 128}},
      {"_model.encoder.3.reparam_conv.bias", 0, {128}},
      {"_model.decoder.rnn.weight_ih", 0, {128, 512}},
      {"_model.decoder.rnn.weight_hh", 0, {128, 512}},
      {"_model.decoder.rnn.bias_ih", 0, {512}},
      {"_model.decoder.rnn.bias_hh", 0, {512}},
      {"_model.decoder.decoder.2.weight", 1, {128}},
      {"_model.decoder.decoder.2.bias", 0, {1}},
  };
}

// Window 512, context 64, four convolutions (in, out, kernel), LSTM 128/128, final 128 -> 1.
std::vector<int32_t> silero_hyperparameters() {
  return {512, 64, 4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, 128, 128, 1};
}

// Builds a whole file in memory: the fixed header, the hyperparameters, then for each tensor its
// header, name and zeroed data. Name lengths and dimension counts are taken from the arguments, so
// a changed list still gives a well-formed file whose only fault is the one the test put in.
std::string vad_file(const std::vector<int32_t>& hyperparameters, const std::vector<vad_tensor>& tensors) {
  const std::string type = "silero-16k";
  std::string bytes = i32(0x67676d6c) + i32(static_cast<int32_t>(type.size())) + type + i32(6) + i32(2) + i32(0);
  for (int32_t value : hyperparameters) bytes += i32(value);
  for (const vad_tensor& t : tensors) {
    // The number of dimensions and the name's length come before the things they measure, and the
    // name itself follows the dimensions.
    bytes += i32(static_cast<int32_t>(t.dims.size())) + i32(static_cast<int32_t>(t.name.size())) + i32(t.type);
    size_t count = 1;
    for (int32_t d : t.dims) {
      bytes += i32(d);
      count *= static_cast<size_t>(d);
    }
    // Type 1 takes two bytes an element and any other type four. The first tensor, 256 x 1 x 258
    // in f16, has 66048 elements and so 132096 bytes of data.
    bytes += t.name + std::string(count * (t.type == 1 ? 2 : 4), '\0');
  }
  return bytes;
}

// Each problem is compared as a whole string, and an empty one means the file is accepted. The
// unchanged network comes first, to show that the builder's own output passes and the refusals
// come from the changes.
TEST(ModelFileCheck, AVadFileIsTheLibrarysNetworkOrIsRefused) {
  std::vector<vad_tensor> one_missing = silero_tensors();
  one_missing.erase(one_missing.begin() + 5);
  std::vector<int32_t> other_window = silero_hyperparameters();
  other_window[0] = 256;
  std::vector<vad_tensor> other_shape = silero_tensors();
  // The data shrinks with the shape, from 512 bytes to 256, so the file still reads through to its
  // end and only the shape is wrong. The message pads the single dimension to four with ones.
  other_shape[2].dims = {64};
  std::vector<vad_tensor> twice = silero_tensors();
  // The full set is still present, so the repetition is the only thing to refuse.
  twice.push_back(twice[0]);
  const struct {
    const char* name;
    std::string bytes;
    std::string problem;
  } cases[] = {
      {"the network", vad_file(silero_hyperparameters(), silero_tensors()), ""},
      {"one tensor missing", vad_file(silero_hyperparameters(), one_missing), "1 of its tensors are missing"},
      {"no tensors", vad_file(silero_hyperparameters(), {}), "15 of its tensors are missing"},
      {"another window size", vad_file(other_window, silero_tensors()), "it is not the network the library runs"},
      {"a tensor of another shape", vad_file(silero_hyperparameters(), other_shape),
       "tensor '_model.encoder.0.reparam_conv.bias' has shape [64, 1, 1, 1], not [128, 1, 1, 1]"},
      {"a tensor twice", vad_file(silero_hyperparameters(), twice),
       "tensor '_model.stft.forward_basis_buffer' appears twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(vad_model_file_problem(write_file("vad-check.bin", c.bytes)), c.problem);
  }
}

TEST(ModelFileCheck, AWhisperHeaderThatCannotRunAPassIsRefused) {
  // After the magic: n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer,
  // n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels, ftype.
  const struct {
    const char* name;
    // Counted in bytes from the start of the file. The magic takes the first four, so the field at
    // place k, counting from 0, lies at 4 + 4k: n_text_state is at place 6, hence 28, and
    // n_text_layer at place 8, hence 36.
    size_t offset;
    int32_t value;
    std::string problem;
  } cases[] = {
      {"text state unlike the audio state", 28, 128, "its audio and text states differ"},
      {"no text layers", 36, 0, "its n_text_layer is 0 (the library runs 1 to 64)"},
      {"a negative vocabulary", 4, -1, "its n_vocab is -1 (the library runs 51864 to 51866)"},
  };
  // The unpatched model has to pass first; otherwise a refusal below could come from something
  // other than the patched field.
  EXPECT_EQ(whisper_model_file_problem(english_model()), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_file("whisper-check.bin", patched(file_bytes(english_model()), c.offset, c.value));
    EXPECT_EQ(whisper_model_file_problem(path), c.problem);
  }
}

TEST(ModelFileCheck, ABlockOfALayerBeyondTheHeadersCountIsNamed) {
  // The header says one layer of each kind; the tensors are those of two. The
  // library would refuse the file too, but only the check says which tensor.
  for (const bool decoder : {false, true}) {
    SCOPED_TRACE(decoder ? "decoder" : "encoder");
    model_layout said;
    // The header is written from one layout and the tensors from the other, and they differ only
    // in the layer count raised here.
    model_layout written = said;
    (decoder ? written.n_text_layer : written.n_audio_layer) = 2;
    const std::string path = temp_file("extra-layer.bin");
    {
      // The inner block closes the stream, so everything is flushed before the check opens the
      // file.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      write_model_header(out, said, {" "});
      for (const model_tensor& t : whisper_tensor_layout(written)) {
        write_tensor_header(out, t);
        // Skips over the tensor's data instead of writing it; the gap reads back as zeros.
        out.seekp(tensor_bytes(t.type, t.dims), std::ios::cur);
      }
      // Seeking past the end does not lengthen a file. Writing the last byte of the last tensor
      // does; without it the file would stop right after that tensor's header and look cut short.
      out.seekp(-1, std::ios::cur);
      out.put('\0');
    }
    const std::string problem = whisper_model_file_problem(path);
    // Layers count from 0, so block 1 is the first one beyond a header that says one layer. Only
    // the start of the message is compared, which leaves open which tensor of that block is named.
    EXPECT_EQ(problem.rfind(decoder ? "unknown tensor 'decoder.blocks.1." : "unknown tensor 'encoder.blocks.1.", 0), 0u)
        << problem;
  }
}

// Bytes in memory as a seekable stream that counts how often it is asked to
// seek and to read.
class CountingBytes : public BytesBuffer {
 public:
  explicit CountingBytes(const std::string& bytes)
      : BytesBuffer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) {}
  int seeks = 0;
  int reads = 0;

 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode which) override {
    ++seeks;
    return BytesBuffer::seekoff(offset, from, which);
  }
  std::streamsize xsgetn(char* to, std::streamsize count) override {
    ++reads;
    return BytesBuffer::xsgetn(to, count);
  }
};

// A published model's vocabulary holds some 50,000 words: the check reads it
// in blocks, not a seek and a read per word.
TEST(ModelFileCheck, AFullVocabularyIsReadInBlocks) {
  test_model_shape shape;
  shape.vocabulary_words = 50256;
  const std::string path = temp_file("full-vocabulary.bin");
  ASSERT_TRUE(write_test_model(path, shape, {{" Hello"}, 0.0, 1.0, "en"}));
  const std::string model = file_bytes(path);
  CountingBytes bytes(model);
  std::istream in(&bytes);
  EXPECT_EQ(whisper_model_problem(in), "");
  // Blocks for the header and the vocabulary's 800 kB, then one seek and one
  // read per tensor record (51 in this model).
  EXPECT_LT(bytes.seeks, 100);
  EXPECT_LT(bytes.reads, 100);
}

TEST(ModelFileCheck, EveryPublishedLayoutIsAccepted) {
  // The library's published models: the sizes (state, heads, audio and text
  // layers), English-only and multilingual, large-v3's 128 mels and 51866
  // tokens, and the weight types the library loads. Written sparse: a large
  // layout costs no disk.
  const auto layout_of = [](int32_t state, int32_t heads, int32_t audio_layers, int32_t text_layers, int32_t vocab,
                            int32_t mels, int32_t ftype) {
    model_layout layout;
    layout.n_state = state;
    layout.n_head = heads;
    layout.n_audio_layer = audio_layers;
    layout.n_text_layer = text_layers;
    layout.n_vocab = vocab;
    layout.n_mels = mels;
    layout.ftype = ftype;
    return layout;
  };
  const struct {
    const char* name;
    model_layout layout;
  } cases[] = {
      {"tiny.en f16", layout_of(384, 6, 4, 4, 51864, 80, 1)},
      {"base q5_1", layout_of(512, 8, 6, 6, 51865, 80, 9)},
      {"base.en q8_0", layout_of(512, 8, 6, 6, 51864, 80, 7)},
      {"small q5_0 (quantisation version 2)", layout_of(768, 12, 12, 12, 51865, 80, 2008)},
      {"medium.en q4_0", layout_of(1024, 16, 24, 24, 51864, 80, 2)},
      {"large-v2 f16", layout_of(1280, 20, 32, 32, 51865, 80, 1)},
      {"large-v3 q5_0", layout_of(1280, 20, 32, 32, 51866, 128, 8)},
      {"large-v3-turbo q8_0", layout_of(1280, 20, 32, 4, 51866, 128, 7)},
      {"distil-large-v3 q4_K", layout_of(1280, 20, 32, 2, 51866, 128, 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_file("layout.bin");
    ASSERT_TRUE(write_model_layout(path, c.layout));
    EXPECT_EQ(whisper_model_file_problem(path), "");
  }
  // f32 weights load, and the first pass aborts in the convolution.
  const std::string f32 = temp_file("layout-f32.bin");
  ASSERT_TRUE(write_model_layout(f32, layout_of(384, 6, 4, 4, 51865, 80, 0)));
  EXPECT_EQ(whisper_model_file_problem(f32), "its weights are f32 (ftype 0), which the library cannot run; use f16 weights");
}

}  // namespace
