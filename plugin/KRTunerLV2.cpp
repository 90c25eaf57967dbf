// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The LV2 instrument plugin around AudioUnitExtensionController. Its control
// ports are the parameter tree; MIDI arrives as an atom sequence and every
// event acts at the start of the buffer; the sample library is found through
// the bundle path (or KRTUNER_RESOURCES) and reported through the host's log.
//
// LV2 threading: instantiate, activate, deactivate and cleanup run on the
// host's instantiation thread and never together with run; run is the audio
// thread and does no allocation, lock, log line or file access (measured by
// tests/plugin).

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/Denormals.h"
#include "plugin/AudioUnitExtensionController.h"
#include "plugin/KRTunerPorts.h"

namespace {

using namespace krt::lv2;

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string joinPath(std::string a, const std::string& b) {
    if (!a.empty() && a.back() != '/') a += '/';
    return a + b;
}

class KRTunerPlugin final : public AudioUnitExtensionControllerDelegate {
  public:
    KRTunerPlugin(double sampleRate, const char* bundlePath, const LV2_Feature* const* features)
        : sampleRate_(sampleRate), controller_(this) {
        const LV2_URID_Map* map = nullptr;
        const LV2_Log_Log* log = nullptr;
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            if (!std::strcmp(features[i]->URI, LV2_URID__map))
                map = static_cast<const LV2_URID_Map*>(features[i]->data);
            else if (!std::strcmp(features[i]->URI, LV2_LOG__log))
                log = static_cast<const LV2_Log_Log*>(features[i]->data);
        }
        std::memset(&logger_, 0, sizeof logger_);
        if (map != nullptr) {
            lv2_log_logger_init(&logger_, const_cast<LV2_URID_Map*>(map),
                                const_cast<LV2_Log_Log*>(log));
            midiEvent_ = map->map(map->handle, LV2_MIDI__MidiEvent);
            loggerReady_ = true;
        }
        for (uint32_t p = 0; p < kPortCount; ++p) ports_[p] = nullptr;
        for (uint32_t c = 0; c < kControlCount; ++c) {
            applied_[c] = kControls[c].defaultValue;
            pending_[c] = kControls[c].defaultValue;
            pendingFrames_[c] = 0;
        }
        sampleRoot_ = findSampleLibrary(bundlePath != nullptr ? bundlePath : "");
    }

    bool usable() const { return midiEvent_ != 0; }

    void connect(uint32_t port, void* data) {
        if (port < kPortCount) ports_[port] = data;
    }

    // The player is built here and freed in deactivate: each activation has
    // exactly one player and one loader thread.
    void activate() {
        if (!controller_.allocateRenderResources(sampleRate_, sampleRoot_)) return;
        clock_ = 0;
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const float v = controlValue(c);
            applied_[c] = pending_[c] = v;
            pendingFrames_[c] = 0;
            apply(c, v);
        }
        // The largest room first, so that the reverb's delay memory never has to
        // grow on the audio thread, then the chosen size; rebuilds served here.
        controller_.setReverbSize(1.0f);
        controller_.settleEffects();
        apply(kReverbSize, applied_[kReverbSize]);
        controller_.settleEffects();
    }

    void deactivate() { controller_.deallocateRenderResources(); }

    void run(uint32_t frames) noexcept {
        krt::ScopedNoDenormals noDenormals;
        auto* left = static_cast<float*>(ports_[kOutLeft]);
        auto* right = static_cast<float*>(ports_[kOutRight]);
        if (controller_.samplerPlayer() != nullptr) {
            updateControls(frames);
            processEvents();
        }
        // The core tells live rendering from rendering faster than real time
        // by the time between its render calls. Here the host says which it
        // is doing (free-wheeling), and live callbacks may come in bursts, so
        // the core gets a clock that follows the host's word: a second per
        // call while live (online: refills come from the loader thread, no
        // file access here), a millisecond per call while free-wheeling
        // (offline: the core reads its refills itself, so nothing starves).
        clock_ += applied_[kFreeWheeling] >= 0.5f ? 0.001 : 1.0;
        controller_.renderBuffers(frames, left, right, clock_);
    }

    AudioUnitExtensionController& controller() { return controller_; }

    // --- AudioUnitExtensionControllerDelegate --------------------------------
    void AudioUnitExt_AMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*,
                                                      int32_t*) noexcept override {}
    void AudioUnitExt_Log(bool error, const char* text) override {
        if (!loggerReady_) return;
        if (error)
            lv2_log_error(&logger_, "KRTuner: %s\n", text);
        else
            lv2_log_note(&logger_, "KRTuner: %s\n", text);
    }

  private:
    // $KRTUNER_RESOURCES/WaveFiles when that variable is set; otherwise the
    // bundle's own WaveFiles, then the resources installed with it
    // (<prefix>/share/krtuner beside <prefix>/lib/lv2/krtuner.lv2).
    std::string findSampleLibrary(const std::string& bundle) {
        std::string places;
        auto tryRoot = [&](const std::string& root) {
            places += (places.empty() ? "" : ", ") + root;
            return isFile(joinPath(root, "mappingInstruction.kr"));
        };
        const char* env = std::getenv("KRTUNER_RESOURCES");
        if (env != nullptr && env[0] != '\0') {
            const std::string root = joinPath(env, "WaveFiles");
            if (tryRoot(root)) return root;
        } else if (!bundle.empty()) {
            // The installed resources are found from where the bundle really
            // is, also when the host reaches it through a link (~/.lv2).
            char* real = ::realpath(bundle.c_str(), nullptr);
            const std::string where = real != nullptr ? std::string(real) : bundle;
            std::free(real);
            for (const char* rel : {"WaveFiles", "../../../share/krtuner/WaveFiles"}) {
                const std::string root = joinPath(where, rel);
                if (tryRoot(root)) return root;
            }
        }
        const std::string line = "no sample library (a WaveFiles folder with mappingInstruction.kr) in " +
                                 (places.empty() ? std::string("the bundle") : places) +
                                 "; install the resources beside the plugin or set KRTUNER_RESOURCES. "
                                 "The plugin stays silent.";
        AudioUnitExt_Log(true, line.c_str());
        return std::string();
    }

    // A control port's value within its range; the default for a port the host
    // left unconnected or set to a NaN.
    float controlValue(uint32_t c) const noexcept {
        const ControlPort& spec = kControls[c];
        const auto* port = static_cast<const float*>(ports_[spec.index]);
        if (port == nullptr) return spec.defaultValue;
        float v = *port;
        if (std::isnan(v)) return spec.defaultValue;
        if (v < spec.minimum) v = spec.minimum;
        if (v > spec.maximum) v = spec.maximum;
        if (spec.integer) v = std::nearbyint(v);
        return v;
    }

    void updateControls(uint32_t frames) noexcept {
        const double settle = sampleRate_ * kSettleSeconds;
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const float v = controlValue(c);
            if (!kControls[c].settles) {
                if (v != applied_[c]) {
                    applied_[c] = v;
                    apply(c, v);
                }
                continue;
            }
            // Room size and delay time rebuild delay lines: applied once the
            // control has rested, not at every step of a knob turn.
            if (v != pending_[c]) {
                pending_[c] = v;
                pendingFrames_[c] = 0;
            } else if (pending_[c] != applied_[c]) {
                pendingFrames_[c] += frames;
                if (pendingFrames_[c] >= settle) {
                    applied_[c] = v;
                    apply(c, v);
                }
            }
        }
    }

    void apply(uint32_t c, float v) noexcept {
        switch (c) {
            case kVolume:
                controller_.setMasterVolume(v);
                break;
            case kReverbAmount:
                controller_.setReverbAmount(reverbAmountForPercent(v));
                break;
            case kReverbSize:
                controller_.setReverbSize(v / 100.0f);
                break;
            case kDelayAmount:
                controller_.setDelayAmount(v / 100.0f);
                break;
            case kDelayTime:
                controller_.setDelayTime(delaySettingForSeconds(v));
                break;
            case kVibratoWidth:
                controller_.setVibratoScaleWidth(vibratoWidthForCents(v));
                controller_.setNeedVibratoForAllChannel(v > 0.0f);
                break;
            case kTremoloWidth:
                controller_.setTremoloScaleWidth(tremoloWidthForDecibels(v));
                controller_.setNeedTremoloForAllChannel(v > 0.0f);
                break;
            case kCategory:
                controller_.setCategoryForAllChannel(static_cast<int32_t>(v));
                break;
            case kPolyphonic:
                controller_.setNeedPolyForAllChannel(v >= 0.5f);
                break;
            default:
                break;
        }
    }

    // Every MIDI event of the buffer acts before the buffer is rendered.
    void processEvents() noexcept {
        const auto* seq = static_cast<const LV2_Atom_Sequence*>(ports_[kMidiIn]);
        if (seq == nullptr) return;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            if (ev->body.type != midiEvent_) continue;
            midibus_midi_event event;
            const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
            if (!midibus_parseMessage(bytes, ev->body.size, &event)) continue;
            controller_.processMidiBusEvent(&event);
        }
    }

    double sampleRate_;
    AudioUnitExtensionController controller_;
    LV2_Log_Logger logger_;  // without the host's log: standard error
    bool loggerReady_ = false;
    LV2_URID midiEvent_ = 0;
    void* ports_[kPortCount];
    float applied_[kControlCount];
    float pending_[kControlCount];
    double pendingFrames_[kControlCount];
    std::string sampleRoot_;
    double clock_ = 0;  // seconds, handed to the core's render
};

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    auto* plugin = new (std::nothrow) KRTunerPlugin(rate, bundlePath, features);
    if (plugin != nullptr && !plugin->usable()) {  // urid:map is required
        delete plugin;
        return nullptr;
    }
    return plugin;
}

void connectPort(LV2_Handle h, uint32_t port, void* data) {
    static_cast<KRTunerPlugin*>(h)->connect(port, data);
}
void activate(LV2_Handle h) { static_cast<KRTunerPlugin*>(h)->activate(); }
void run(LV2_Handle h, uint32_t frames) { static_cast<KRTunerPlugin*>(h)->run(frames); }
void deactivate(LV2_Handle h) { static_cast<KRTunerPlugin*>(h)->deactivate(); }
void cleanup(LV2_Handle h) { delete static_cast<KRTunerPlugin*>(h); }
const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate,
                                    run,        deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
