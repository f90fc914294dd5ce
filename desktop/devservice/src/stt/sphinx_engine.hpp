#pragma once

#include <memory>
#include <string>

#include "error.hpp"
#include "stt/recognizer.hpp"

// Offline recognition with PocketSphinx and its US English model, an utterance per stretch of
// speech. Modest accuracy, and poor on synthetic voices.
//
// The language model is read once and shared by every decoder, which listens for the language
// model's 40,000 likeliest words. Decoders are lent
// to a stretch of speech and taken back at its end, so that the two sides of a call, which seldom
// speak at once, mostly share one; the engine keeps about one idle decoder per open stream and
// frees the rest, all of them when no stream is open.
namespace quornvale_devservice::stt {

struct SphinxModel {
  std::string acoustic;    // folder of the acoustic model
  std::string language;    // the language model file
  std::string dictionary;  // the pronunciation dictionary
};

// The model of the Debian package pocketsphinx-en-us.
SphinxModel default_sphinx_model();

// Thread safety: any thread. PocketSphinx keeps state shared between decoders (the shared
// language model's look-up cache, its log file): every call into it runs under one lock.
class SphinxEngine : public Engine {
 public:
  // Reads the language model and the dictionary; fails when a file of the model is missing or
  // unreadable.
  static quornvale_core::Result<std::unique_ptr<SphinxEngine>> open(const SphinxModel& model);
  ~SphinxEngine() override;

  std::unique_ptr<Recognizer> recognizer(std::string_view call_id, Side side) override;
  std::string_view name() const override { return "sphinx"; }
  std::string description() const override { return "recognised offline by PocketSphinx (US English)"; }

  class Pool;

 private:
  explicit SphinxEngine(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<Pool> pool_;
};

}  // namespace quornvale_devservice::stt
