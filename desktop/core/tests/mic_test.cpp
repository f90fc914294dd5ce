/*
 * Runs the microphone source against a scripted audio facility, with no sound hardware. The fake
 * host, its device handles and their stream all refer to one `Script`: it says what they offer or
 * how they fail, and it receives the callbacks that the source hands over. A test fills the
 * script, opens the source, then calls those callbacks itself in place of an audio thread. The
 * outcome shows in the frame channel, the meter, the source events and the log. Since all of this
 * runs on the test's thread, no test has to wait.
 */
#include "capture/mic.hpp"
#include "capture/open.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quornvale_core::capture {
namespace {

namespace audio = platform::audio;
using audio::SampleFormat;
using session::SourceEvent;
using types::Channel;

// The log target that the stream error test filters by.
constexpr std::string_view mic_target = "quornvale_core::capture::mic";

// One device of the scripted facility.
struct FakeDevice {
  std::optional<std::string> name{};  // none: the name cannot be read
  bool can_record = true;
  Result<audio::SupportedStreamConfig> config = audio::SupportedStreamConfig{1, 16000, SampleFormat::f32};
  // Makes building the stream fail, so no stream ever exists.
  std::optional<Error> build_error{};
  // Lets the stream be built and then makes `play` fail, so the source has a stream to release.
  std::optional<Error> play_error{};
};

// What the scripted facility offers, and what the source did with it.
struct Script {
  std::vector<FakeDevice> devices{};
  // An index into `devices`; none means that the host has no default device.
  std::optional<std::size_t> default_device{};
  std::optional<Error> list_error{};

  std::optional<std::size_t> streamed_device{};  // the device of the stream that lives
  // The last configuration asked for. It stays after the stream is gone, unlike the other fields
  // of the stream.
  audio::StreamConfig stream_config{};
  // Holds the callback for one sample type, the one the source chose for the device's format.
  std::optional<audio::InputDataCallback> data{};
  audio::ErrorCallback error{};
  bool playing = false;

  // Hands a block to the source as the audio facility would, and returns when the source has dealt
  // with it. A stream must be alive, and `T` must be the sample type of its callback, or
  // `std::get` throws.
  template <class T>
  void deliver(std::vector<T> block) {
    std::get<audio::DataCallback<T>>(*data)(block);
  }
};

class FakeStream final : public audio::InputStream {
 public:
  FakeStream(Script& script, std::optional<Error> play_error) : script_(script), play_error_(std::move(play_error)) {}
  // Clears what the stream left in the script. Dropping the callbacks also lets go of the sinks
  // they captured, which is how a test can see the channels close. Because the script has room for
  // one stream, an old stream has to be destroyed before the next is built, or it would wipe the
  // new one's entries.
  ~FakeStream() override {
    script_.streamed_device.reset();
    script_.data.reset();
    script_.error = nullptr;
    script_.playing = false;
  }
  Result<void> play() override {
    if (play_error_) return *play_error_;
    script_.playing = true;
    return {};
  }

 private:
  Script& script_;
  std::optional<Error> play_error_;
};

// Keeps an index and looks the device up in the script at each call, so the script's device list
// must not become shorter while a handle is in use.
class FakeDeviceHandle final : public audio::Device {
 public:
  FakeDeviceHandle(Script& script, std::size_t index) : script_(script), index_(index) {}
  Result<std::string> name() const override {
    if (!device().name) return Error("no name");
    return *device().name;
  }
  bool can_record() const override { return device().can_record; }
  Result<audio::SupportedStreamConfig> default_input_config() const override { return device().config; }
  Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::StreamConfig& config,
                                                                 audio::InputDataCallback data,
                                                                 audio::ErrorCallback error) override {
    // Returns before anything is stored, so after a failed build the callbacks and their sinks go
    // away with the parameters.
    if (device().build_error) return *device().build_error;
    // Recorded at build time and not in `play`: a stream that fails to start was still built and
    // has to be released.
    script_.streamed_device = index_;
    script_.stream_config = config;
    script_.data = std::move(data);
    script_.error = std::move(error);
    return std::unique_ptr<audio::InputStream>(std::make_unique<FakeStream>(script_, device().play_error));
  }

 private:
  const FakeDevice& device() const { return script_.devices[index_]; }
  Script& script_;
  std::size_t index_;
};

// Gives out new handles at each call. The default device is found without the list, so
// `list_error` does not affect it.
class FakeHost final : public audio::Host {
 public:
  explicit FakeHost(Script& script) : script_(script) {}
  Result<std::vector<std::unique_ptr<audio::Device>>> devices() override {
    if (script_.list_error) return *script_.list_error;
    std::vector<std::unique_ptr<audio::Device>> out;
    for (std::size_t i = 0; i < script_.devices.size(); ++i) out.push_back(std::make_unique<FakeDeviceHandle>(script_, i));
    return out;
  }
  std::unique_ptr<audio::Device> default_input_device() override {
    if (!script_.default_device) return nullptr;
    return std::make_unique<FakeDeviceHandle>(script_, *script_.default_device);
  }

 private:
  Script& script_;
};

// A session's view of one microphone: the frame channel, the meter and the source events.
class MicFixture : public ::testing::Test {
 protected:
  // Opens a microphone on the scripted host with fresh channels; the receivers of an earlier call
  // are replaced. `frame_capacity` can be set low to make the frame channel run full.
  Result<std::unique_ptr<AudioSource>> open(const std::optional<std::string>& name, std::size_t frame_capacity = 512) {
    auto [frames_tx, frames_rx] = runtime::bounded<types::Frame>(frame_capacity);
    auto [events_tx, events_rx] = runtime::unbounded<SourceEvent>();
    // Copied before the sender is moved into the sink. While this copy lives the frame channel
    // stays open, so a test that checks for closing must reset it first.
    frames_tx_ = frames_tx;
    frames_ = std::move(frames_rx);
    events_ = std::move(events_rx);
    return open_mic(host_, name, FrameSink(std::move(frames_tx)), meter_, StatusSink(std::move(events_tx), Channel::mic));
  }

  // Takes out all the events waiting now, oldest first; a second call gives only what came in
  // between.
  std::vector<SourceEvent> events() {
    std::vector<SourceEvent> out;
    while (auto e = events_.try_recv()) out.push_back(std::move(*e));
    return out;
  }

  Script script_;
  // Refers to `script_`, which is declared first and therefore outlives it. Assigning a new script
  // changes what this host offers without rebuilding it.
  FakeHost host_{script_};
  Meter meter_;
  runtime::Sender<types::Frame> frames_tx_;  // the test's own way into the frame channel
  runtime::Receiver<types::Frame> frames_;
  runtime::Receiver<SourceEvent> events_;
};

struct OpenFailure {
  std::string name;
  Script script;
  // The name passed to `open`; none asks for the default device.
  std::optional<std::string> request;
  std::string message;
  std::string chain;  // empty: the message alone
};

// A device that differs from a usable one only in its sample format.
FakeDevice with_format(SampleFormat format) {
  return {.name = "USB Mic", .config = audio::SupportedStreamConfig{1, 48000, format}};
}

TEST_F(MicFixture, FailuresReportNothingAndReleaseEverything) {
  // The same error is used at several stages to show how each one treats it: listing and building
  // pass it on as it is, reading the configuration wraps it in advice about the system's privacy
  // settings, and starting puts its own message in front, with this one further down the chain.
  const Error backend("A backend-specific error has occurred: Access denied");
  // Names have to match exactly: another letter case or one trailing space is a different device.
  // The device without a readable name cannot be asked for as "Microphone", although that is the
  // label it gets when it is the default.
  std::vector<OpenFailure> cases = {
      {"no default device", {.devices = {{.name = "USB Mic"}}}, std::nullopt, "No microphone found.", ""},
      {"devices cannot be listed", {.list_error = backend}, "USB Mic", backend.message(), ""},
      {"only a device that cannot record has the name",
       {.devices = {{.name = "USB Mic", .can_record = false}}},
       "USB Mic",
       "Microphone 'USB Mic' not found.",
       ""},
      {"case differs", {.devices = {{.name = "USB Mic"}}}, "usb mic", "Microphone 'usb mic' not found.", ""},
      {"trailing space", {.devices = {{.name = "USB Mic"}}}, "USB Mic ", "Microphone 'USB Mic ' not found.", ""},
      {"a device without a readable name is never chosen by name",
       {.devices = {{.name = std::nullopt}}},
       "Microphone",
       "Microphone 'Microphone' not found.",
       ""},
      {"configuration cannot be read",
       {.devices = {{.name = "USB Mic", .config = backend}}, .default_device = 0},
       std::nullopt,
       "Microphone access is off for Quornvale. Turn it on in System Settings > Privacy & Security > Microphone, then "
       "try again. (A backend-specific error has occurred: Access denied)",
       ""},
      {"sample rate 0",
       {.devices = {{.name = "USB Mic", .config = audio::SupportedStreamConfig{1, 0, SampleFormat::f32}}}},
       "USB Mic",
       "Unsupported microphone sample rate 0 Hz",
       ""},
      {"stream cannot be built",
       {.devices = {{.name = "USB Mic", .build_error = backend}}},
       "USB Mic",
       backend.message(),
       ""},
      {"stream cannot be started",
       {.devices = {{.name = "USB Mic", .play_error = backend}}},
       "USB Mic",
       "start microphone",
       "start microphone: " + backend.message()},
  };
  // These formats are refused with their name in the message. f32, i16 and u16 are missing because
  // the tests below open devices with them.
  for (const auto& [format, text] : std::vector<std::pair<SampleFormat, std::string>>{
           {SampleFormat::i8, "I8"},
           {SampleFormat::i32, "I32"},
           {SampleFormat::i64, "I64"},
           {SampleFormat::u8, "U8"},
           {SampleFormat::u32, "U32"},
           {SampleFormat::u64, "U64"},
           {SampleFormat::f64, "F64"},
       }) {
    cases.push_back({"format " + text, {.devices = {with_format(format)}}, "USB Mic",
                     "Unsupported microphone format " + text, ""});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole script, so no device or error of the previous case remains. No stream is
    // alive at this point.
    script_ = c.script;
    auto opened = open(c.request);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.message);
    EXPECT_EQ(opened.error().chain(), c.chain.empty() ? c.message : c.chain);
    // This matters most for the stream that cannot be started: it was built and entered here, so
    // an empty field means that it was destroyed.
    EXPECT_FALSE(script_.streamed_device) << "the stream is released";
    // The test's own sender has to go first, or the channel would count as open whatever the
    // source did.
    frames_tx_.reset();
    EXPECT_TRUE(frames_.closed()) << "no copy of the frame sink is kept";
    EXPECT_TRUE(events_.closed()) << "nothing is reported and the status sink is let go";
  }
}

TEST_F(MicFixture, ChoosesTheFirstRecordingDeviceWithTheName) {
  script_.devices = {
      {.name = "USB Mic", .can_record = false},
      {.name = "Desk Mic"},
      {.name = std::nullopt},
      {.name = "USB Mic", .config = audio::SupportedStreamConfig{2, 44100, SampleFormat::f32}},
      {.name = "USB Mic"},
  };
  auto opened = open("USB Mic");
  ASSERT_TRUE(opened) << opened.error().chain();
  // Device 0 has the name but cannot record, 2 has no name, and 3 comes before 4. Its unusual
  // configuration tells it from the other match.
  EXPECT_EQ(script_.streamed_device, 3u);
  // The stream runs at the device's own rate and channel count; conversion is left to the source.
  EXPECT_EQ(script_.stream_config, (audio::StreamConfig{2, 44100}));
  EXPECT_TRUE(script_.playing);
  EXPECT_EQ((*opened)->describe(), "USB Mic");
  EXPECT_EQ(events(), (std::vector<SourceEvent>{{SourceEvent::Ready{Channel::mic, "USB Mic"}}}));

  opened->reset();
  EXPECT_FALSE(script_.streamed_device) << "dropping the source releases its stream";
  // Closing a source on purpose is not reported as Ended.
  EXPECT_TRUE(events().empty());
}

TEST_F(MicFixture, DefaultDeviceWithoutAReadableNameIsLabelledMicrophone) {
  script_.devices = {{.name = "USB Mic"}, {.name = std::nullopt}};
  // Device 0 has a readable name, but the choice of default wins and only the label falls back.
  script_.default_device = 1;
  auto opened = open(std::nullopt);
  ASSERT_TRUE(opened) << opened.error().chain();
  EXPECT_EQ(script_.streamed_device, 1u);
  EXPECT_EQ((*opened)->describe(), "Microphone");
  EXPECT_EQ(events(), (std::vector<SourceEvent>{{SourceEvent::Ready{Channel::mic, "Microphone"}}}));
}

// A 16-bit block gives the frame that its samples converted to floats give.
TEST_F(MicFixture, SixteenBitSamplesBecomeFloatsFirst) {
  struct Case {
    std::string name;
    SampleFormat format;
    std::function<void(Script&)> deliver;
    std::vector<float> as_floats;
  };
  // Signed samples are divided by 32767, so -32768 lands slightly below -1. Unsigned ones have
  // 32768 taken off and are divided by 32768: 0 becomes -1, 32768 becomes 0, and 65535 becomes
  // 32767 / 32768.
  const std::vector<Case> cases = {
      {"I16", SampleFormat::i16, [](Script& s) { s.deliver<std::int16_t>({-32768, 32767, -16384, 0}); },
       {-32768.0f / 32767.0f, 1.0f, -16384.0f / 32767.0f, 0.0f}},
      {"U16", SampleFormat::u16, [](Script& s) { s.deliver<std::uint16_t>({0, 65535, 32768, 0}); },
       {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::int16_t>> frames;
    // Opens the source twice, first with the 16-bit format and then with floats, so both start
    // without samples left from earlier blocks. `opened` dies at the end of each round, before the
    // next stream is built.
    for (const bool as_floats : {false, true}) {
      const SampleFormat format = as_floats ? SampleFormat::f32 : c.format;
      script_.devices = {{.name = "USB Mic", .config = audio::SupportedStreamConfig{1, 16000, format}}};
      auto opened = open("USB Mic");
      ASSERT_TRUE(opened) << opened.error().chain();
      if (as_floats) {
        script_.deliver<float>(c.as_floats);
      } else {
        c.deliver(script_);
      }
      auto frame = frames_.try_recv();
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->channel, Channel::mic);
      frames.push_back(frame->samples);
    }
    // Four samples in give three out after the first block, for either format.
    EXPECT_EQ(frames[0].size(), 3u);
    EXPECT_EQ(frames[0], frames[1]);
  }
}

TEST_F(MicFixture, LevelIsStoredAfterEveryBlockEvenWhenTheFrameIsDropped) {
  script_.devices = {{.name = "USB Mic", .config = audio::SupportedStreamConfig{2, 16000, SampleFormat::f32}}};
  // Room for a single frame, which the next step but one takes up.
  auto opened = open("USB Mic", 1);
  ASSERT_TRUE(opened) << opened.error().chain();
  // Marked as remote and holding only 7, so it cannot be mistaken for a frame of the microphone.
  frames_tx_.try_send({{7}, Channel::remote});  // the channel is full

  // 4 × 0.1, a little less while the filter fills.
  script_.deliver<float>(std::vector<float>(2 * 400, 0.1f));
  EXPECT_NEAR(meter_.get(), 0.4f, 0.01f);
  // The waiting frame is kept and the new one is lost. Taking it out also makes room for the
  // blocks that follow.
  EXPECT_EQ(frames_.try_recv()->samples, (std::vector<std::int16_t>{7}));
  EXPECT_FALSE(frames_.try_recv()) << "the microphone's frame was dropped";

  // Half a stereo frame gives no output: the level goes to 0 and nothing is sent.
  script_.deliver<float>({0.5f});
  EXPECT_EQ(meter_.get(), 0.0f);
  EXPECT_FALSE(frames_.try_recv());

  script_.deliver<float>(std::vector<float>(2 * 400, 0.5f));
  // 4 × 0.5 is 2, and the level stops at 1.
  EXPECT_EQ(meter_.get(), 1.0f);
  auto frame = frames_.try_recv();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->samples.size(), 400u) << "the carried sample and the new frames";
}

TEST_F(MicFixture, StreamErrorGivesOneLogLineAndOneEnded) {
  testing::LogRecorder log;
  script_.devices = {{.name = "USB Mic"}};
  auto opened = open("USB Mic");
  ASSERT_TRUE(opened) << opened.error().chain();
  // Throws away the Ready event so that the check below sees only what the error caused.
  events();

  const std::string lost(audio::device_lost_message);
  // Calls the source's error callback directly, as the facility would on losing the device.
  script_.error(Error(lost));
  EXPECT_EQ(log.messages(mic_target, spdlog::level::err), std::vector<std::string>{"mic stream error: " + lost});
  EXPECT_EQ(events(), (std::vector<SourceEvent>{{SourceEvent::Ended{Channel::mic, lost}}}));
}

TEST(ListInputs, NamesOfRecordingDevicesInOrder) {
  Script script;
  FakeHost host(script);
  script.devices = {{.name = "Desk Mic"},
                    {.name = "Speakers", .can_record = false},
                    {.name = std::nullopt},
                    {.name = "USB Mic"},
                    {.name = "Desk Mic"}};
  // Both devices called "Desk Mic" are listed, though opening by name reaches only the first.
  // Devices that cannot record or have no readable name are left out.
  EXPECT_EQ(mic::list_inputs(host), (std::vector<std::string>{"Desk Mic", "USB Mic", "Desk Mic"}));

  script.devices = {{.name = "Speakers", .can_record = false}};
  EXPECT_TRUE(mic::list_inputs(host).empty());

  script.list_error = Error("A backend-specific error has occurred: Connection refused");
  EXPECT_TRUE(mic::list_inputs(host).empty());
}

}  // namespace
}  // namespace quornvale_core::capture
