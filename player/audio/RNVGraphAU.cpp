/*
 * Implements an audio output chain that is pulled from its end. connect() stores the source
 * pointer in the destination, so a render request on the output stage travels back stage by stage
 * until a callback or a silent end fills the buffer, and each stage then works on the same bytes
 * on the way out. The output stage creates its sound-server stream on first need and guards it
 * with a mutex. Stages should have their format before that, because the stream takes its sample
 * rate when it is created.
 */
#include "player/audio/RNVGraphAU.h"

#include "platform/audio/AudioSystem.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace RNV {

// Splits the status into bytes, highest first: 0x21646174 gives '!dat', while -1 is four 0xFF
// bytes, not printable in the default locale, and comes out as -1.
std::string FormatStatus(RNVStatus status) {
    uint32_t s = static_cast<uint32_t>(status);
    char c[4] = {char(s >> 24), char(s >> 16), char(s >> 8), char(s)};
    if (std::all_of(c, c + 4, [](char ch) { return std::isprint(static_cast<unsigned char>(ch)); }))
        return std::string("'") + std::string(c, 4) + "'";
    return std::to_string(status);
}

bool CheckError(RNVStatus status, const char* message) {
    if (status == 0) return true;
    platform::Log::warning("Error: %s (%s)", message, FormatStatus(status).c_str());
    return false;
}

// RNVGraphAU

RNVGraphAU::RNVGraphAU(std::string name) : m_name(std::move(name)) {}
RNVGraphAU::~RNVGraphAU() = default;

bool RNVGraphAU::initialize() {
    m_initialized = true;
    return true;
}

bool RNVGraphAU::connect(RNVGraphAU& destination, uint32_t sourceOutput, uint32_t destinationInput) {
    // Every stage has one input and one output.
    if (sourceOutput != 0 || destinationInput != 0) return CheckError(-1, "Unable to connect");
    // The pointer is not owned, so this stage must outlive the rendering of the destination. A
    // later connect to the same destination replaces it.
    destination.m_source = this;
    return true;
}

RNVStreamDescription RNVGraphAU::getStreamFormat(RNVAudioUnitScope scope, uint32_t) const {
    return scope == kRNVScopeOutput ? m_outputFormat : m_inputFormat;
}

bool RNVGraphAU::setStreamFormat(RNVAudioUnitScope scope, const RNVStreamDescription& format) {
    // One frame is two 16-bit samples, 4 bytes. Code that divides byte counts by 2 or 4 relies on
    // this; the sample rate is not checked here.
    if (format.mBytesPerFrame != 4 || format.mChannelsPerFrame != 2 || format.mBitsPerChannel != 16)
        return CheckError(-1, "AudioUnitSetProperty failed");
    // A stage keeps the format: what comes in goes out.
    (void)scope;
    m_inputFormat = format;
    m_outputFormat = format;
    return true;
}

double RNVGraphAU::getSampleRate() const {
    return m_outputFormat.mSampleRate > 0 ? m_outputFormat.mSampleRate : 44100.0;
}

void RNVGraphAU::render(uint8_t* data, uint32_t bytes) {
    if (m_source)
        m_source->render(data, bytes);
    else
        std::memset(data, 0, bytes);
}

// RNVRemoteIOAU

RNVRemoteIOAU::RNVRemoteIOAU(std::string name, const RNVStreamDescription* format, RNVRenderCallback callback,
                             void* user)
    : RNVGraphAU(std::move(name)) {
    if (format) setStreamFormat(kRNVScopeInput, *format);
    // Null is skipped here because SetRenderCallback asserts on it; a stage without a callback
    // pulls its source instead.
    if (callback) SetRenderCallback(callback, user);
}

// The stream's callbacks capture this, so the stream is stopped before the members they use are
// destroyed.
RNVRemoteIOAU::~RNVRemoteIOAU() { stop(); }

bool RNVRemoteIOAU::SetRenderCallback(RNVRenderCallback callback, void* user) {
    assert(callback && "renderCallback");
    m_callback = callback;
    m_user = user;
    return true;
}

// The caller must hold m_mutex. The stream is made once and then reused, so a device can be chosen
// before start().
std::shared_ptr<platform::OutputStream> RNVRemoteIOAU::streamLocked() {
    if (!m_stream) {
        platform::OutputStream::Format format;
        format.sampleRate = static_cast<uint32_t>(getSampleRate());
        format.channels = 2;
        m_stream = platform::AudioSystem::shared()->createStream(
            format, [this](uint8_t* data, size_t bytes) { render(data, static_cast<uint32_t>(bytes)); },
            [this](const platform::Error& error) {
                // Sound-server thread: the handler is fixed while the stream runs.
                if (m_failureHandler) m_failureHandler(error);
            });
    }
    return m_stream;
}

bool RNVRemoteIOAU::setDevice(AudioDeviceID device) {
    std::lock_guard lock(m_mutex);
    platform::Error error;
    // A failure whose code is 0 is passed on as -1, since CheckError would take 0 for success and
    // return true.
    if (!streamLocked()->setDevice(device, &error)) {
        // The current device stays.
        return CheckError(error.code ? static_cast<RNVStatus>(error.code) : -1,
                          "AudioUnitSetProperty (kAudioOutputUnitProperty_CurrentDevice) failed!");
    }
    m_usesDefaultOutput = false;
    m_device = device;
    return true;
}

bool RNVRemoteIOAU::setDeviceIfBound(AudioDeviceID device) {
    {
        std::lock_guard lock(m_mutex);
        if (m_usesDefaultOutput) return true;
    }
    // The lock above has been released by now: setDevice takes the same non-recursive mutex and
    // would deadlock otherwise.
    return setDevice(device);
}

bool RNVRemoteIOAU::useDefaultOutput() {
    std::lock_guard lock(m_mutex);
    if (m_usesDefaultOutput) return true;
    m_usesDefaultOutput = true;
    platform::Error error;
    // Even when the server cannot be reached now, the stream follows the default once it starts.
    if (!streamLocked()->followDefaultDevice(&error))
        return CheckError(error.code ? static_cast<RNVStatus>(error.code) : -1, "Unable to use the default output");
    return true;
}

bool RNVRemoteIOAU::usesDefaultOutput() const {
    std::lock_guard lock(m_mutex);
    return m_usesDefaultOutput;
}

AudioDeviceID RNVRemoteIOAU::getDevice() const {
    std::lock_guard lock(m_mutex);
    // m_device keeps the last bound device while the default is followed, so the flag decides what
    // is reported.
    return m_usesDefaultOutput ? 0 : m_device;
}

std::optional<AudioDeviceID> RNVRemoteIOAU::getCurrentDevice() const {
    std::lock_guard lock(m_mutex);
    // Asking does not create a stream; before one exists the answer is empty.
    return m_stream ? m_stream->currentDevice() : std::nullopt;
}

bool RNVRemoteIOAU::start(platform::Error* error) {
    std::lock_guard lock(m_mutex);
    return streamLocked()->start(error);
}

void RNVRemoteIOAU::stop() {
    std::lock_guard lock(m_mutex);
    if (m_stream) m_stream->stop();
}

bool RNVRemoteIOAU::fadeOutQueued(uint32_t fadeFrames, int64_t* heardInMicroseconds) {
    std::lock_guard lock(m_mutex);
    return m_stream && m_stream->fadeOutQueued(fadeFrames, heardInMicroseconds);
}

void RNVRemoteIOAU::setFailureHandler(std::function<void(const platform::Error&)> handler) {
    std::lock_guard lock(m_mutex);
    m_failureHandler = std::move(handler);
}

// A callback takes precedence over a connected source.
void RNVRemoteIOAU::render(uint8_t* data, uint32_t bytes) {
    if (m_callback)
        m_callback(m_user, data, bytes);
    else
        RNVGraphAU::render(data, bytes);
}

// RNVConverterAU

RNVConverterAU::RNVConverterAU() : RNVGraphAU("Converter AU") {}

// RNVMixerAU

RNVMixerAU::RNVMixerAU() : RNVGraphAU("Mixer AU"), m_manager(RNVAudioSettingsManager::getInstance()) {
    m_manager->addListener(this);
    setVolume(m_manager->getVolume());
}

RNVMixerAU::~RNVMixerAU() { m_manager->removeListener(this); }

void RNVMixerAU::setVolume(float volume) {
    // The manager stores what it is given; the gain stage keeps to 0..1.
    if (!(volume >= 0.0f)) volume = 0.0f;
    // The negated test above also catches NaN, so NaN and -0.2 become 0, and 1.5 becomes 1.
    m_volume.store(std::min(volume, 1.0f));
}

void RNVMixerAU::settingChanged(int kind, const void* value) {
    // The kind is tested first because it determines what value points to; other kinds carry other
    // types.
    if (kind == RNVAudioSettingVolume && value) setVolume(*static_cast<const float*>(value));
}

void RNVMixerAU::render(uint8_t* data, uint32_t bytes) {
    RNVGraphAU::render(data, bytes);
    // Loaded once, so the whole buffer gets one gain even if the volume changes meanwhile.
    float gain = m_volume.load(std::memory_order_relaxed);
    // The count is in samples, not frames: 4096 bytes are 2048 samples. At full volume the samples
    // stay untouched.
    if (gain < 1.0f) platform::ApplyGain(reinterpret_cast<int16_t*>(data), bytes / 2, gain);
}

}  // namespace RNV
