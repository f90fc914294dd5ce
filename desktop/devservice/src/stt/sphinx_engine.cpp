#include "stt/sphinx_engine.hpp"

#include <pocketsphinx.h>

#include <filesystem>

#include "log.hpp"

namespace quornvale_devservice::stt {
namespace {

using quornvale_core::Error;

constexpr const char* kModelFolder = "/usr/share/pocketsphinx/model/en-us";

// A decoder that failed to start hears nothing: its stretches give empty finals.
class SphinxRecognizer : public Recognizer {
 public:
  explicit SphinxRecognizer(const SphinxModel& model) {
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acoustic.c_str(), "-lm", model.language.c_str(), "-dict",
                    model.dictionary.c_str(), "-logfn", "/dev/null", nullptr);
    if (config) decoder_ = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder_) quornvale_core::log::logger("quornvale_devservice::stt")->error("PocketSphinx did not start");
  }
  ~SphinxRecognizer() override {
    if (decoder_) ps_free(decoder_);
  }
  SphinxRecognizer(const SphinxRecognizer&) = delete;
  SphinxRecognizer& operator=(const SphinxRecognizer&) = delete;

  void begin() override {
    if (decoder_) running_ = ps_start_utt(decoder_) == 0;
  }

  void feed(std::span<const std::int16_t> samples) override {
    if (running_) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
  }

  std::string partial() override { return running_ ? hypothesis() : std::string(); }

  std::string end() override {
    if (!running_) return {};
    running_ = false;
    ps_end_utt(decoder_);
    return hypothesis();
  }

 private:
  std::string hypothesis() {
    std::int32_t score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? std::string(text) : std::string();
  }

  ps_decoder_t* decoder_ = nullptr;
  bool running_ = false;
};

}  // namespace

SphinxModel default_sphinx_model() {
  const std::string folder = kModelFolder;
  return {folder + "/en-us", folder + "/en-us.lm.bin", folder + "/cmudict-en-us.dict"};
}

quornvale_core::Result<std::unique_ptr<SphinxEngine>> SphinxEngine::open(SphinxModel model) {
  for (const auto& path : {model.acoustic, model.language, model.dictionary}) {
    if (!std::filesystem::exists(path)) {
      return Error(path + " is missing (install pocketsphinx-en-us)").with_context("open the PocketSphinx model");
    }
  }
  return std::unique_ptr<SphinxEngine>(new SphinxEngine(std::move(model)));
}

std::unique_ptr<Recognizer> SphinxEngine::recognizer(std::string_view, Side) {
  return std::make_unique<SphinxRecognizer>(model_);
}

}  // namespace quornvale_devservice::stt
