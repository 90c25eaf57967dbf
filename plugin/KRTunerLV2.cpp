// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The LV2 instrument plugin around AudioUnitExtensionController. Its control
// ports are the parameter tree; MIDI arrives as an atom sequence and every
// event acts at its frame; the sample library is found through the bundle
// path (or KRTUNER_RESOURCES), and every log line of the plugin's threads goes
// to the host's log when it offers one.
//
// LV2 threading: instantiate, activate, deactivate and cleanup run on the
// host's instantiation thread and never together with run; run is the audio
// thread and does no allocation, lock, log line or file access while the host
// is live (measured by tests/plugin). A host that renders faster than real
// time (free-wheeling port set, or run called faster than its audio lasts) is
// not live: run then reads samples itself or waits for the loader thread.

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/TuningStrides.h"
#include "platform/Denormals.h"
#include "plugin/AudioUnitExtensionController.h"
#include "plugin/KRTunerPorts.h"
#include "tuner/Temperaments.h"
#include "tuner/TuningSystem.h"

namespace {

using namespace krt::lv2;

double wallSeconds() noexcept {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Tells a host that renders faster than real time from a live one by how far
// the audio it asked for runs ahead of the wall clock. A live host is at most
// about one block ahead (it may render a period in several calls at once); a
// small leak keeps its jitter and clock drift from adding up, and a few calls
// in a row that each came after at least their predecessor's duration show
// pacing again (a host that renders back to back does that only when it is no
// faster than real time). The time run spent waiting for the loader is the
// plugin's, not the host's.
class PaceWatch {
  public:
    // RT: one call of `seconds` of audio starting now; true while the host is
    // ahead by more than `limit` seconds.
    bool update(double now, double seconds, double limit) noexcept {
        if (lastStart_ >= 0) {
            const double elapsed = now - lastStart_ - waited_;
            pacedCalls_ = elapsed >= lastSeconds_ ? pacedCalls_ + 1 : 0;
            lead_ = std::clamp(lead_ + 0.99 * lastSeconds_ - elapsed, 0.0, 4.0 * limit);
            if (pacedCalls_ >= 3) lead_ = 0;
        }
        lastStart_ = now;
        lastSeconds_ = seconds;
        waited_ = 0;
        return lead_ > limit;
    }
    void addWait(double seconds) noexcept { waited_ += seconds; }
    void reset() noexcept { *this = PaceWatch(); }
    double lead() const noexcept { return lead_; }

  private:
    double lastStart_ = -1;
    double lastSeconds_ = 0;
    double waited_ = 0;
    double lead_ = 0;
    int pacedCalls_ = 0;
};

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
        const LV2_Options_Option* options = nullptr;
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            if (!std::strcmp(features[i]->URI, LV2_URID__map))
                map = static_cast<const LV2_URID_Map*>(features[i]->data);
            else if (!std::strcmp(features[i]->URI, LV2_LOG__log))
                log = static_cast<const LV2_Log_Log*>(features[i]->data);
            else if (!std::strcmp(features[i]->URI, LV2_OPTIONS__options))
                options = static_cast<const LV2_Options_Option*>(features[i]->data);
        }
        std::memset(&logger_, 0, sizeof logger_);
        if (map != nullptr) {
            lv2_log_logger_init(&logger_, const_cast<LV2_URID_Map*>(map),
                                const_cast<LV2_Log_Log*>(log));
            midiEvent_ = map->map(map->handle, LV2_MIDI__MidiEvent);
            libraryKey_ = map->map(map->handle, kLibraryKey);
            atomPath_ = map->map(map->handle, LV2_ATOM__Path);
            loggerReady_ = true;
            const LV2_URID maxBlock = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
            const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
            const LV2_URID atomLong = map->map(map->handle, LV2_ATOM__Long);
            for (const LV2_Options_Option* o = options; o != nullptr && o->key != 0; ++o) {
                if (o->key != maxBlock || o->value == nullptr) continue;
                int64_t v = 0;
                if (o->type == atomInt && o->size >= sizeof(int32_t))
                    v = *static_cast<const int32_t*>(o->value);
                else if (o->type == atomLong && o->size >= sizeof(int64_t))
                    v = *static_cast<const int64_t*>(o->value);
                if (v > 0 && v <= (1 << 20)) maxBlock_ = static_cast<uint32_t>(v);
            }
        }
        for (uint32_t p = 0; p < kPortCount; ++p) ports_[p] = nullptr;
        for (uint32_t c = 0; c < kControlCount; ++c) {
            applied_[c] = kControls[c].defaultValue;
            pending_[c] = kControls[c].defaultValue;
            pendingFrames_[c] = 0;
        }
        sampleRoot_ = findSampleLibrary(bundlePath != nullptr ? bundlePath : "");
        foundRoot_ = sampleRoot_;
        bundleRoot_ = bundleLibrary(bundlePath != nullptr ? bundlePath : "");
        // Every temperament on every root, worked out here: the Temperament
        // and Root controls then only pick a table on the audio thread.
        const auto& temperaments = krt::builtInTemperaments();
        tuningRatios_.resize(static_cast<size_t>(kTemperamentCount) * 12);
        for (int t = 0; t < kTemperamentCount; ++t) {
            for (int root = 0; root < 12; ++root) {
                auto& ratios = tuningRatios_[static_cast<size_t>(t * 12 + root)];
                if (static_cast<size_t>(t) >= temperaments.size()) {
                    ratios.fill(1.0f);
                    continue;
                }
                const krt::TuningSystem system =
                    krt::TuningSystem::fromTemperament(temperaments[static_cast<size_t>(t)], root);
                for (int32_t note = 0; note < 128; ++note)
                    ratios[static_cast<size_t>(note)] = KRTuningStrides_noteRatio(system, note);
            }
        }
    }

    // --- state: the library when it is not the bundle's own ------------------
    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle,
                          const LV2_Feature* const* features) {
        if (sampleRoot_.empty() || sampleRoot_ == bundleRoot_) return LV2_STATE_SUCCESS;
        const LV2_State_Map_Path* mapPath = nullptr;
        const LV2_State_Free_Path* freePath = nullptr;
        for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
            if (!std::strcmp(features[i]->URI, LV2_STATE__mapPath))
                mapPath = static_cast<const LV2_State_Map_Path*>(features[i]->data);
            else if (!std::strcmp(features[i]->URI, LV2_STATE__freePath))
                freePath = static_cast<const LV2_State_Free_Path*>(features[i]->data);
        }
        std::string value = sampleRoot_;
        if (mapPath != nullptr) {
            char* abstract = mapPath->abstract_path(mapPath->handle, sampleRoot_.c_str());
            if (abstract != nullptr) {
                value = abstract;
                if (freePath != nullptr)
                    freePath->free_path(freePath->handle, abstract);
                else
                    std::free(abstract);
            }
        }
        return store(handle, libraryKey_, value.c_str(), value.size() + 1, atomPath_,
                     LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features) {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* value = retrieve(handle, libraryKey_, &size, &type, &flags);
        std::string root = foundRoot_;  // nothing stored: the library found at start
        if (value != nullptr && type == atomPath_ && size > 0) {
            std::string path(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
            for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
                if (std::strcmp(features[i]->URI, LV2_STATE__mapPath) != 0) continue;
                const auto* mapPath = static_cast<const LV2_State_Map_Path*>(features[i]->data);
                if (char* absolute = mapPath->absolute_path(mapPath->handle, path.c_str())) {
                    path = absolute;
                    std::free(absolute);
                }
            }
            if (isFile(joinPath(path, "mappingInstruction.kr")))
                root = path;
            else
                hostLog(true, "the saved sample library " + path +
                                  " has no mappingInstruction.kr; playing " +
                                  (root.empty() ? std::string("nothing") : root));
        }
        if (root == sampleRoot_) return LV2_STATE_SUCCESS;
        sampleRoot_ = root;
        // Restore runs while no run does: an active player is built anew.
        if (controller_.samplerPlayer() != nullptr) activate();
        return LV2_STATE_SUCCESS;
    }

    bool usable() const { return midiEvent_ != 0; }

    void connect(uint32_t port, void* data) {
        if (port < kPortCount) ports_[port] = data;
    }

    // The player is built here and freed in deactivate: each activation has
    // exactly one player and one loader thread.
    void activate() {
        // Lines the library build logs on this thread go to the host's log.
        krt::LogSink previous = krt::setThreadLogSink([this](const std::string& line) {
            hostLog(false, line);
        });
        const bool ready = controller_.allocateRenderResources(
            sampleRate_, sampleRoot_, maxBlock_,
            [this](const std::string& line) { hostLog(false, line); });
        krt::setThreadLogSink(std::move(previous));
        if (!ready) return;
        // The instructions' own pitch ratios, before any temperament.
        KRTuningStrideTable_capture(&strideTable_, controller_.samplerPlayer());
        clock_ = 0;
        pace_.reset();
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const float v = c == kCategory ? categoryValue() : controlValue(c);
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

    void deactivate() {
        controller_.deallocateRenderResources();
        strideTable_.entries.clear();
    }

    void run(uint32_t frames) noexcept {
        krt::ScopedNoDenormals noDenormals;
        auto* left = static_cast<float*>(ports_[kOutLeft]);
        auto* right = static_cast<float*>(ports_[kOutRight]);
        const bool playing = controller_.samplerPlayer() != nullptr;
        if (playing) updateControls(frames);
        const bool freeWheeling = applied_[kFreeWheeling] >= 0.5f;
        const bool fast = pace_.update(wallSeconds(), frames / sampleRate_,
                                       controller_.liveLeadLimit());
        // A host that renders faster than real time without saying so: the
        // loader thread catches up before each call, as in an offline render
        // (this host is not live, so waiting holds up no sound card).
        if (playing && fast && !freeWheeling) {
            const double start = wallSeconds();
            controller_.catchUpLoader(1.0);
            pace_.addWait(wallSeconds() - start);
        }
        // The core tells live rendering from rendering faster than real time
        // by the time between its render calls. Here the host says which it
        // is doing (free-wheeling), and live callbacks may come in bursts, so
        // the core gets a clock that follows the host's word: a second per
        // call while live (online: refills come from the loader thread, no
        // file access here), a millisecond per call while free-wheeling
        // (offline: the core reads its refills itself, so nothing starves).
        clock_ += freeWheeling ? 0.001 : 1.0;
        controller_.beginBuffer(frames, left, right, clock_);
        if (playing) processEvents(frames);
        controller_.endBuffer();
    }

    AudioUnitExtensionController& controller() { return controller_; }

    // --- AudioUnitExtensionControllerDelegate --------------------------------
    void AudioUnitExt_AMidiMessageIsReceivedOnChannel(int32_t, int32_t, int32_t*,
                                                      int32_t*) noexcept override {}
    void AudioUnitExt_Log(bool error, const char* text) override { hostLog(error, text); }

    // OFF (any thread but the audio thread): one line for the host's log
    // (standard error without one), each distinct line once.
    void hostLog(bool error, const std::string& text) {
        if (!loggerReady_) return;
        std::lock_guard<std::mutex> lock(logMutex_);
        if (!logged_.insert(text).second) return;
        if (error)
            lv2_log_error(&logger_, "KRTuner: %s\n", text.c_str());
        else
            lv2_log_note(&logger_, "KRTuner: %s\n", text.c_str());
    }

  private:
    // The library beside the bundle (its own WaveFiles, or the installed
    // resources), whatever KRTUNER_RESOURCES says: the default one.
    static std::string bundleLibrary(const std::string& bundle) {
        if (bundle.empty()) return std::string();
        char* real = ::realpath(bundle.c_str(), nullptr);
        const std::string where = real != nullptr ? std::string(real) : bundle;
        std::free(real);
        for (const char* rel : {"WaveFiles", "../../../share/krtuner/WaveFiles"}) {
            const std::string root = joinPath(where, rel);
            if (isFile(joinPath(root, "mappingInstruction.kr"))) return root;
        }
        return std::string();
    }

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
            const std::string root = bundleLibrary(bundle);
            if (!root.empty()) return root;
            places = joinPath(bundle, "WaveFiles") + ", <prefix>/share/krtuner/WaveFiles";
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

    float categoryValue() const noexcept {
        const auto* port = static_cast<const float*>(ports_[kControls[kCategory].index]);
        if (port == nullptr || !std::isfinite(*port)) return 0.0f;
        return std::nearbyint(std::clamp(*port, 0.0f, kCategoryLimit));
    }

    void updateControls(uint32_t frames) noexcept {
        const double settle = sampleRate_ * kSettleSeconds;
        for (uint32_t c = 0; c < kControlCount; ++c) {
            const float v = c == kCategory ? categoryValue() : controlValue(c);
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
            case kReferencePitch:
                controller_.setReferencePitch(v);
                break;
            case kTemperament:
            case kTemperamentRoot:
                retune();
                break;
            default:
                break;
        }
    }

    // RT: the player's notes in the chosen temperament on the chosen root; a
    // sounding voice keeps its pitch, the next notes take the new one. Key
    // operations run on this thread too, so no voice sees a half-done table.
    void retune() noexcept {
        const int t = std::clamp(static_cast<int>(applied_[kTemperament]), 0, kTemperamentCount - 1);
        const int root = std::clamp(static_cast<int>(applied_[kTemperamentRoot]), 0, 11);
        const auto& ratios = tuningRatios_[static_cast<size_t>(t * 12 + root)];
        KRTuningStrideTable_apply(strideTable_, ratios.data());
    }

    // Each MIDI event acts at its frame: the voices are rendered up to it
    // first (events out of order or past the buffer act at once / at its end).
    void processEvents(uint32_t frames) noexcept {
        const auto* seq = static_cast<const LV2_Atom_Sequence*>(ports_[kMidiIn]);
        if (seq == nullptr) return;
        LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
            if (ev->body.type != midiEvent_) continue;
            midibus_midi_event event;
            const auto* bytes = reinterpret_cast<const uint8_t*>(ev + 1);
            if (!midibus_parseMessage(bytes, ev->body.size, &event)) continue;
            const int64_t at = ev->time.frames;
            controller_.renderUntil(at <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(at, frames)));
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
    std::string sampleRoot_;  // the library in use
    std::string foundRoot_;   // the one found at instantiation
    std::string bundleRoot_;  // the bundle's own (not stored in the state)
    LV2_URID libraryKey_ = 0, atomPath_ = 0;
    uint32_t maxBlock_ = 0;  // bufsz:maxBlockLength when the host gives it
    double clock_ = 0;       // seconds, handed to the core's render
    PaceWatch pace_;
    std::vector<std::array<float, 128>> tuningRatios_;  // [temperament * 12 + root][note]
    KRTuningStrideTable strideTable_;
    std::mutex logMutex_;  // the host's thread and the loader thread both log
    std::set<std::string> logged_;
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
LV2_State_Status stateSave(LV2_Handle h, LV2_State_Store_Function store, LV2_State_Handle handle,
                           uint32_t, const LV2_Feature* const* features) {
    return static_cast<KRTunerPlugin*>(h)->save(store, handle, features);
}
LV2_State_Status stateRestore(LV2_Handle h, LV2_State_Retrieve_Function retrieve,
                              LV2_State_Handle handle, uint32_t,
                              const LV2_Feature* const* features) {
    return static_cast<KRTunerPlugin*>(h)->restore(retrieve, handle, features);
}
const LV2_State_Interface kState = {stateSave, stateRestore};

const void* extensionData(const char* uri) {
    return !std::strcmp(uri, LV2_STATE__interface) ? &kState : nullptr;
}

const LV2_Descriptor kDescriptor = {kPluginUri, instantiate, connectPort, activate,
                                    run,        deactivate,  cleanup,     extensionData};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
