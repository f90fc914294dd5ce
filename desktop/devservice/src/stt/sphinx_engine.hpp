#pragma once

#include <string>

#include "error.hpp"
#include "stt/recognizer.hpp"

// Offline recognition with PocketSphinx and its US English model: one decoder per channel of a
// stream, an utterance per stretch of speech. Modest accuracy, and poor on synthetic voices.
namespace quornvale_devservice::stt {

struct SphinxModel {
  std::string acoustic;    // folder of the acoustic model
  std::string language;    // the language model file
  std::string dictionary;  // the pronunciation dictionary
};

// The model of the Debian package pocketsphinx-en-us.
SphinxModel default_sphinx_model();

// Thread safety: any thread.
class SphinxEngine : public Engine {
 public:
  // Fails when the model's files are missing.
  static quornvale_core::Result<std::unique_ptr<SphinxEngine>> open(SphinxModel model);

  std::unique_ptr<Recognizer> recognizer(std::string_view call_id, Side side) override;
  std::string_view name() const override { return "sphinx"; }
  std::string description() const override { return "recognised offline by PocketSphinx (US English)"; }

 private:
  explicit SphinxEngine(SphinxModel model) : model_(std::move(model)) {}
  const SphinxModel model_;
};

}  // namespace quornvale_devservice::stt
