// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "host/AudioEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include <soxr.h>

#include "platform/AudioFileReader.h"
#include "platform/Denormals.h"
#include "platform/Log.h"

AudioEngine::AudioEngine(const AudioStreamBasicDescription& format, bool inputEnabled)
    : format_(format), inputEnabled_(inputEnabled) {
    if (format_.mSampleRate <= 0) format_.mSampleRate = 48000.0;
    if (format_.mChannelsPerFrame == 0) format_.mChannelsPerFrame = 2;
    for (auto& c : inputCopy_) c.assign(kMaxPeriodFrames, 0.0f);
    for (auto& c : outputScratch_) c.assign(kMaxPeriodFrames, 0.0f);
    deviceRate_.store(format_.mSampleRate, std::memory_order_release);
}

AudioEngine::~AudioEngine() {
    if (inputResampler_) soxr_delete(static_cast<soxr_t>(inputResampler_));
}

bool AudioEngine::setDeviceSampleRate(double rate) {
    if (!(rate >= kMinDeviceRate && rate <= kMaxDeviceRate)) return false;
    if (inputResampler_) {
        soxr_delete(static_cast<soxr_t>(inputResampler_));
        inputResampler_ = nullptr;
    }
    deviceRate_.store(rate, std::memory_order_release);
    if (rate == format_.mSampleRate) return true;
    const size_t most = static_cast<size_t>(
        std::ceil(kMaxPeriodFrames * format_.mSampleRate / rate)) + 64;
    inputCopy_[0].assign(std::max<size_t>(most, kMaxPeriodFrames), 0.0f);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(rate, format_.mSampleRate, 1, &error, &io, &quality, nullptr);
    if (!resampler || error) return false;
    // soxr sizes its buffers on the first blocks it sees: feed it the largest
    // pieces now, so the audio thread never makes it allocate.
    std::vector<float> silence(kMaxPeriodFrames, 0.0f);
    for (int i = 0; i < 4; ++i) {
        size_t used = 0, made = 0;
        soxr_process(resampler, silence.data(), silence.size(), &used, inputCopy_[0].data(),
                     inputCopy_[0].size(), &made);
    }
    std::fill(inputCopy_[0].begin(), inputCopy_[0].end(), 0.0f);
    inputResampler_ = resampler;
    return true;
}

void AudioEngine::addChannels(std::shared_ptr<AudioOutputChannel> channel) {
    channel_ = std::move(channel);
}

void AudioEngine::addInputReceiver(std::shared_ptr<AudioInputReceiver> receiver) {
    if (receiver) receivers_.push_back(std::move(receiver));
}

bool AudioEngine::setInputEnabled(bool enabled, std::string* error) {
    if (running() && enabled != inputEnabled_) {
        // The stream's shape changes: take it down and bring it back.
        stop();
        inputEnabled_ = enabled;
        if (!start()) {
            if (error) *error = lastError();
            return false;
        }
        return true;
    }
    inputEnabled_ = enabled;
    return true;
}

uint32_t AudioEngine::preferredBufferFrames() const {
    const double frames = std::round(preferredDuration_ * format_.mSampleRate);
    return frames >= 16 && frames <= 8192 ? static_cast<uint32_t>(frames) : 256u;
}

std::string AudioEngine::lastError() const {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return lastError_;
}

void AudioEngine::setStatusHandler(StatusHandler handler) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statusHandler_ = std::move(handler);
}

void AudioEngine::setLastError(const std::string& message) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    lastError_ = message;
}

void AudioEngine::report(const std::string& message) {
    StatusHandler handler;
    {
        std::lock_guard<std::mutex> lock(statusMutex_);
        lastError_ = message;
        handler = statusHandler_;
    }
    if (handler)
        handler(message);
    else
        krt::log("%s", message.c_str());
}

void AudioEngine::process(float* const* out, uint32_t outChannels, const float* const* in,
                          uint32_t inChannels, uint32_t frames, double timestamp) noexcept {
    krt::ScopedNoDenormals noDenormals;
    outChannels = std::min(outChannels, AudioBufferList::kMaxBuffers);
    inChannels = std::min(inChannels, kMaxInputChannels);
    const double rate = format_.mSampleRate > 0 ? format_.mSampleRate : 48000.0;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kMaxPeriodFrames);
        float* outs[AudioBufferList::kMaxBuffers] = {};
        const float* ins[kMaxInputChannels] = {};
        for (uint32_t c = 0; c < outChannels; ++c) outs[c] = out && out[c] ? out[c] + done : nullptr;
        for (uint32_t c = 0; c < inChannels; ++c) ins[c] = in && in[c] ? in[c] + done : nullptr;
        processPiece(outs, out ? outChannels : 0, ins, in ? inChannels : 0, n,
                     timestamp + static_cast<double>(done) / rate);
        done += n;
    }
}

void AudioEngine::processDeviceBuffers(float* out, uint32_t outChannels, const float* in,
                                       uint32_t frames, double timestamp) noexcept {
    float* outs[AudioBufferList::kMaxBuffers] = {};
    const uint32_t channels = std::min<uint32_t>(format_.mChannelsPerFrame, 2);
    for (uint32_t c = 0; c < channels; ++c)
        outs[c] = (out && c < outChannels) ? out + static_cast<size_t>(c) * frames : nullptr;
    const float* ins[1] = {in};
    process(outs, channels, in ? ins : nullptr, in ? 1 : 0, frames, timestamp);
}

void AudioEngine::processPiece(float* const* out, uint32_t outChannels, const float* const* in,
                               uint32_t inChannels, uint32_t frames, double timestamp) noexcept {
    const uint32_t bytes = frames * static_cast<uint32_t>(sizeof(float));
    if (inChannels > 0 && !receivers_.empty() && inputResampler_) {
        // The first channel at the format's rate (the tuner reads only it).
        size_t used = 0, made = 0;
        const float* source = in[0] ? in[0] : outputScratch_[0].data();
        if (!in[0]) std::memset(outputScratch_[0].data(), 0, bytes);
        soxr_process(static_cast<soxr_t>(inputResampler_), source, frames, &used,
                     inputCopy_[0].data(), inputCopy_[0].size(), &made);
        if (made > 0) {
            AudioBufferList list;
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = 1;
            list.mBuffers[0].mDataByteSize = static_cast<uint32_t>(made * sizeof(float));
            list.mBuffers[0].mData = inputCopy_[0].data();
            for (const auto& r : receivers_)
                r->receive(this, timestamp, static_cast<uint32_t>(made), &list);
        }
    } else if (inChannels > 0 && !receivers_.empty()) {
        AudioBufferList list;
        list.mNumberBuffers = inChannels;
        for (uint32_t c = 0; c < inChannels; ++c) {
            float* copy = inputCopy_[c].data();
            if (in[c])
                std::memcpy(copy, in[c], bytes);
            else
                std::memset(copy, 0, bytes);
            list.mBuffers[c].mNumberChannels = 1;
            list.mBuffers[c].mDataByteSize = bytes;
            list.mBuffers[c].mData = copy;
        }
        for (const auto& r : receivers_) r->receive(this, timestamp, frames, &list);
    }
    if (outChannels > 0) {
        AudioBufferList list;
        list.mNumberBuffers = outChannels;
        for (uint32_t c = 0; c < outChannels; ++c) {
            float* buffer = out[c] ? out[c] : outputScratch_[c].data();
            list.mBuffers[c].mNumberChannels = 1;
            list.mBuffers[c].mDataByteSize = bytes;
            list.mBuffers[c].mData = buffer;
            std::memset(buffer, 0, bytes);
        }
        if (channel_) channel_->render(timestamp, frames, &list);
    }
}

// ------------------------------------------------------------------- offline

OfflineAudioEngine::OfflineAudioEngine(const AudioStreamBasicDescription& format, bool inputEnabled,
                                       OfflineAudioOptions options)
    : AudioEngine(format, inputEnabled), options_(std::move(options)) {
    if (options_.bufferFrames == 0 || options_.bufferFrames > 8192) options_.bufferFrames = 256;
    keepOutput_ = !options_.outputPath.empty() || options_.seconds >= 0;
    const uint32_t channels = format_.mChannelsPerFrame;
    output_.resize(channels);
    block_.assign(channels, std::vector<float>(options_.bufferFrames));
    inBlock_.assign(options_.bufferFrames, 0.0f);
}

OfflineAudioEngine::~OfflineAudioEngine() {
    stop();
}

std::string OfflineAudioEngine::description() const {
    std::string text = "offline, " + std::to_string(static_cast<int>(format_.mSampleRate)) +
                       " Hz, " + std::to_string(options_.bufferFrames) + " frames";
    if (!options_.inputPath.empty()) text += ", input " + options_.inputPath;
    if (!options_.outputPath.empty()) text += ", output " + options_.outputPath;
    text += options_.realTime ? ", real time" : ", as fast as possible";
    return text;
}

bool OfflineAudioEngine::prepare() {
    if (loaded_) return true;
    if (inputEnabled_ && !options_.inputPath.empty()) {
        std::string error;
        if (!input_.open(options_.inputPath, format_.mSampleRate, false, &error)) {
            // The reason after the quoted path, without the path again.
            const std::string prefix = options_.inputPath + ": ";
            if (error.rfind(prefix, 0) == 0) error = error.substr(prefix.size());
            report("audio input: cannot read \"" + options_.inputPath + "\": " + error);
            return false;
        }
    }
    if (options_.seconds >= 0)
        totalFrames_ = static_cast<uint64_t>(std::llround(options_.seconds * format_.mSampleRate));
    else
        totalFrames_ = inputFrames();  // 0 (unknown): until the input ends
    if (keepOutput_ && totalFrames_ > 0)
        for (auto& ch : output_) ch.reserve(totalFrames_ + options_.bufferFrames);
    loaded_ = true;
    return true;
}

bool OfflineAudioEngine::start() {
    if (running()) return true;
    if (thread_.joinable()) thread_.join();
    if (!prepare()) return false;
    stopRequested_.store(false, std::memory_order_release);
    running_.store(true, std::memory_order_release);
    thread_ = std::thread([this] { run(); });
    return true;
}

void OfflineAudioEngine::stop() {
    stopRequested_.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
    running_.store(false, std::memory_order_release);
}

void OfflineAudioEngine::waitUntilFinished() {
    if (thread_.joinable()) thread_.join();
}

bool OfflineAudioEngine::step() {
    const uint64_t done = processed_.load(std::memory_order_relaxed);
    uint32_t frames = options_.bufferFrames;
    if (totalFrames_ > 0) {
        if (done >= totalFrames_) return false;
        frames = static_cast<uint32_t>(std::min<uint64_t>(frames, totalFrames_ - done));
    } else if (inputEnded_) {
        return false;
    }
    float* out[AudioBufferList::kMaxBuffers] = {};
    const uint32_t channels = std::min<uint32_t>(block_.size(), AudioBufferList::kMaxBuffers);
    for (uint32_t c = 0; c < channels; ++c) out[c] = block_[c].data();
    const float* in[1] = {inBlock_.data()};
    std::fill(inBlock_.begin(), inBlock_.end(), 0.0f);
    if (input_.isOpen() && !inputEnded_) {
        const size_t got = input_.read(inBlock_.data(), frames);
        if (got < frames) {
            inputEnded_ = true;
            // Without a known length the run ends with the input.
            if (totalFrames_ == 0 && options_.seconds < 0) {
                if (got == 0) return false;
                frames = static_cast<uint32_t>(got);
            }
        }
    }
    process(out, channels, inputEnabled_ ? in : nullptr, inputEnabled_ ? 1 : 0, frames,
            static_cast<double>(done) / format_.mSampleRate);
    if (keepOutput_)
        for (uint32_t c = 0; c < channels; ++c)
            output_[c].insert(output_[c].end(), block_[c].begin(), block_[c].begin() + frames);
    processed_.store(done + frames, std::memory_order_release);
    return true;
}

void OfflineAudioEngine::run() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(options_.bufferFrames / format_.mSampleRate));
    while (!stopRequested_.load(std::memory_order_acquire)) {
        if (!step()) break;
        if (options_.realTime) {
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
    writeOutput();
    running_.store(false, std::memory_order_release);
}

void OfflineAudioEngine::processFrames(uint64_t frames) {
    if (running()) return;
    const uint64_t saved = totalFrames_;
    const uint64_t target = processed_.load() + frames;
    totalFrames_ = target;
    while (processed_.load() < target && step()) {
    }
    totalFrames_ = saved;
}

bool OfflineAudioEngine::writeOutput() {
    if (options_.outputPath.empty()) return true;
    std::string error;
    if (!krt::writeWavFile(options_.outputPath, output_, format_.mSampleRate, &error)) {
        report("audio output: cannot write \"" + options_.outputPath + "\": " + error);
        return false;
    }
    return true;
}
