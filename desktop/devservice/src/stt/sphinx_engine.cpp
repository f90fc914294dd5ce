#include "stt/sphinx_engine.hpp"

#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "log.hpp"

namespace quornvale_devservice::stt {
namespace {

using quornvale_core::Error;

constexpr const char* kModelFolder = "/usr/share/pocketsphinx/model/en-us";
constexpr const char* kSearch = "ngram";

auto logger() { return quornvale_core::log::logger("quornvale_devservice::stt"); }

// The language model knows 72,000 words, far more than a call uses, and each word a decoder can
// hear costs it memory and time. The likeliest 40,000 cover ordinary speech; the rest are rare
// words and names.
constexpr std::size_t kVocabulary = 40000;

// The words of the language model that a decoder listens for: the likeliest alone.
std::unordered_set<std::string> vocabulary(ngram_model_t* lm) {
  std::vector<std::pair<std::int32_t, std::int32_t>> words;  // (log probability, word id)
  const auto count = static_cast<std::int32_t>(ngram_model_get_counts(lm)[0]);
  for (std::int32_t id = 0; id < count; ++id) {
    std::int32_t used = 0;
    words.emplace_back(ngram_ng_prob(lm, id, nullptr, 0, &used), id);
  }
  const auto kept = std::min(words.size(), kVocabulary);
  std::ranges::partial_sort(words, words.begin() + static_cast<std::ptrdiff_t>(kept), std::greater<>());
  std::unordered_set<std::string> out;
  for (std::size_t i = 0; i < kept; ++i) out.emplace(ngram_word(lm, words[i].second));
  return out;
}

// The dictionary's entries ("word phones", or "word(2) phones" for another pronunciation) of the
// vocabulary's words, in a file that lives in memory as long as the returned descriptor; -1 when
// the dictionary cannot be read or the file cannot be made.
int vocabulary_dictionary(const std::string& dictionary, ngram_model_t* lm) {
  std::ifstream in(dictionary);
  if (!in) return -1;
  const auto words = vocabulary(lm);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    auto word = line.substr(0, line.find(' '));
    word = word.substr(0, word.find('('));
    if (words.contains(word)) kept.append(line).append("\n");
  }
  const int fd = memfd_create("quornvale-sphinx-dictionary", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < kept.size();) {
    const auto written = ::write(fd, kept.data() + done, kept.size() - done);
    if (written <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  return fd;
}

}  // namespace

// The shared language model and dictionary, and the decoders made from them. Every member is
// used under `mutex`, which also guards every call into PocketSphinx.
class SphinxEngine::Pool {
 public:
  Pool(std::string acoustic, logmath_t* logmath, ngram_model_t* lm, int dictionary)
      : acoustic_(std::move(acoustic)),
        logmath_(logmath),
        lm_(lm),
        dictionary_fd_(dictionary),
        dictionary_("/proc/self/fd/" + std::to_string(dictionary)) {}
  ~Pool() {
    for (auto* decoder : idle_) ps_free(decoder);
    ngram_model_free(lm_);
    logmath_free(logmath_);
    ::close(dictionary_fd_);
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::mutex mutex;

  // An idle decoder, `preferred` when it is idle (it has adapted to that side's sound), or a new
  // one; none when PocketSphinx did not start.
  ps_decoder_t* lend(ps_decoder_t* preferred) {
    auto found = std::ranges::find(idle_, preferred);
    if (found == idle_.end() && !idle_.empty()) found = idle_.end() - 1;
    if (found == idle_.end()) return make();
    auto* decoder = *found;
    idle_.erase(found);
    return decoder;
  }

  void take_back(ps_decoder_t* decoder) {
    idle_.push_back(decoder);
    trim();
  }

  void recognizer_made() { ++recognizers_; }
  void recognizer_gone() {
    --recognizers_;
    trim();
  }

 private:
  ps_decoder_t* make() {
    cmd_ln_t* config =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic_.c_str(), "-dict", dictionary_.c_str(), nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (decoder && (ps_set_lm(decoder, kSearch, lm_) != 0 || ps_set_search(decoder, kSearch) != 0)) {
      ps_free(decoder);
      decoder = nullptr;
    }
    if (!decoder) logger()->error("PocketSphinx did not start");
    return decoder;
  }

  // About one idle decoder per open stream (two recognizers), none when no stream is open; what
  // is freed goes back to the system.
  void trim() {
    const auto wanted = (recognizers_ + 1) / 2;
    if (idle_.size() <= wanted) return;
    while (idle_.size() > wanted) {
      ps_free(idle_.back());
      idle_.pop_back();
    }
    malloc_trim(0);
  }

  const std::string acoustic_;
  logmath_t* const logmath_;
  ngram_model_t* const lm_;
  const int dictionary_fd_;
  const std::string dictionary_;
  std::vector<ps_decoder_t*> idle_;
  std::size_t recognizers_ = 0;
};

namespace {

// One side's recognizer: a decoder of the pool for the length of each stretch. Without one it
// hears nothing: its stretches give empty finals.
class SphinxRecognizer : public Recognizer {
 public:
  explicit SphinxRecognizer(std::shared_ptr<SphinxEngine::Pool> pool) : pool_(std::move(pool)) {
    std::lock_guard lock(pool_->mutex);
    pool_->recognizer_made();
  }
  ~SphinxRecognizer() override {
    std::lock_guard lock(pool_->mutex);
    give_back();
    pool_->recognizer_gone();
  }
  SphinxRecognizer(const SphinxRecognizer&) = delete;
  SphinxRecognizer& operator=(const SphinxRecognizer&) = delete;

  void begin() override {
    std::lock_guard lock(pool_->mutex);
    give_back();
    decoder_ = pool_->lend(last_);
    last_ = decoder_;
    if (decoder_ && ps_start_utt(decoder_) != 0) give_back();
  }

  void feed(std::span<const std::int16_t> samples) override {
    std::lock_guard lock(pool_->mutex);
    if (decoder_) ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, FALSE);
  }

  std::string partial() override {
    std::lock_guard lock(pool_->mutex);
    return decoder_ ? hypothesis() : std::string();
  }

  std::string end() override {
    std::lock_guard lock(pool_->mutex);
    if (!decoder_) return {};
    ps_end_utt(decoder_);
    auto text = hypothesis();
    pool_->take_back(decoder_);
    decoder_ = nullptr;
    return text;
  }

 private:
  std::string hypothesis() {
    std::int32_t score = 0;
    const char* text = ps_get_hyp(decoder_, &score);
    return text ? std::string(text) : std::string();
  }

  // Under the pool's lock: a decoder still in an utterance ends it before another stretch takes it.
  void give_back() {
    if (!decoder_) return;
    ps_end_utt(decoder_);
    pool_->take_back(decoder_);
    decoder_ = nullptr;
  }

  const std::shared_ptr<SphinxEngine::Pool> pool_;
  ps_decoder_t* decoder_ = nullptr;  // lent for the stretch under way
  ps_decoder_t* last_ = nullptr;     // compared only, never used: it may have been freed since
};

}  // namespace

SphinxModel default_sphinx_model() {
  const std::string folder = kModelFolder;
  return {folder + "/en-us", folder + "/en-us.lm.bin", folder + "/cmudict-en-us.dict"};
}

quornvale_core::Result<std::unique_ptr<SphinxEngine>> SphinxEngine::open(const SphinxModel& model) {
  for (const auto& path : {model.acoustic, model.language, model.dictionary}) {
    if (!std::filesystem::exists(path)) {
      return Error(path + " is missing (install pocketsphinx-en-us)").with_context("open the PocketSphinx model");
    }
  }
  // PocketSphinx's log goes to one process-wide file, which each decoder given a log file would
  // close and open again; it stays shut.
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, nullptr);
  logmath_t* logmath = config ? logmath_init(cmd_ln_float_r(config, "-logbase"), 0, FALSE) : nullptr;
  ngram_model_t* lm = logmath ? ngram_model_read(config, model.language.c_str(), NGRAM_AUTO, logmath) : nullptr;
  cmd_ln_free_r(config);
  const int dictionary = lm ? vocabulary_dictionary(model.dictionary, lm) : -1;
  if (dictionary < 0) {
    if (lm) ngram_model_free(lm);
    if (logmath) logmath_free(logmath);
    return Error("cannot read " + (lm ? model.dictionary : model.language)).with_context("open the PocketSphinx model");
  }
  return std::unique_ptr<SphinxEngine>(
      new SphinxEngine(std::make_shared<Pool>(model.acoustic, logmath, lm, dictionary)));
}

SphinxEngine::~SphinxEngine() = default;

std::unique_ptr<Recognizer> SphinxEngine::recognizer(std::string_view, Side) {
  return std::make_unique<SphinxRecognizer>(pool_);
}

}  // namespace quornvale_devservice::stt
