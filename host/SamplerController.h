// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The sampler controller ties the audio side together: it owns the engine
// configuration, the sample player with its note-mapping tables, the audio
// engine with one output channel and one input receiver, and the MIDI
// controller. It renders the output (player, master volume, early reflections,
// static delay, reverb), hands every microphone buffer to its delegates, turns
// MIDI events into key operations, follows background and foreground changes,
// and sets the player's and the effects' parameters.
//
// Threads: set-up, setters, delegate registration and application state on the
// main thread (CT); output and input callbacks on the engine's thread (RT, no
// allocation, no lock); MIDI events on the MIDI delivery thread or CT.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/SamplerPlayer.h"
#include "host/AudioEngine.h"
#include "library/KRAnalyzeModel.h"
#include "midi/MidiController.h"

// Delegates of the controller. The controller calls micInputReceived (RT),
// aMidiMessageIsReceivedOnChannel (MIDI thread), aMidiWorldHasChanged,
// appHasGoneInBackground and appHasGoneForeground; nothing calls the others.
class SamplerControllerDelegate {
  public:
    virtual ~SamplerControllerDelegate() = default;
    // RT. The buffers are a read-only view (other delegates see the same samples).
    virtual void micInputReceived(uint32_t frames, const AudioBufferList* audio) noexcept = 0;
    virtual void aHostIsConnectedThroughtIAA(void*) {}
    virtual void aHostIsDisconnectedFromIAA() {}
    virtual void aIAAHostControlStateIsChanged(int32_t, bool, bool) {}
    virtual void aIAAHostTimeLineChanged(void*) {}
    // May change *data1 / *data2: the controller plays what the delegates leave.
    virtual void aMidiMessageIsReceivedOnChannel(int32_t channel, int32_t eventType, int32_t* data1,
                                                 int32_t* data2) = 0;
    virtual void aMidiWorldHasChanged() = 0;
    virtual void appHasGoneInBackground() = 0;
    virtual void appHasGoneForeground() = 0;
    virtual void audioBusIsConnected() {}
    virtual void audioBusIsDisconnected() {}
};

class SamplerController : public MidiControllerDelegate {
  public:
    using EngineFactory = std::function<std::unique_ptr<AudioEngine>(
        const AudioStreamBasicDescription& format, bool inputEnabled)>;
    static constexpr int kMaxDelegates = 16;

    SamplerController();
    ~SamplerController() override;
    SamplerController(const SamplerController&) = delete;
    SamplerController& operator=(const SamplerController&) = delete;

    // --- before initControllerWithRootFolder (CT) ----------------------------
    // The audio engine to create (default: RtAudio with `setAudioEngineOptions`).
    void setEngineFactory(EngineFactory factory) { engineFactory_ = std::move(factory); }
    void setAudioEngineOptions(const AudioEngineOptions& options) { engineOptions_ = options; }
    // The MIDI library client (default: the system's, on `midiApi`).
    void setMidiClient(std::shared_ptr<MidiBusClient> client) { midiClient_ = std::move(client); }
    void setMidiApi(const std::string& api) { midiApi_ = api; }
    // Where the sample folder lives (default: the resources folder).
    void setResourcesDirectory(const std::string& path) { resourcesDirectory_ = path; }
    // Whether the application starts in the background.
    void setStartsInBackground(bool background) { startsInBackground_ = background; }
    // Loads the sample library on a worker thread, so that the start-up chain
    // returns at once; notes sound once it is ready, and `ready` is then
    // called on that thread (loaded or not). Without it the chain loads it.
    void setLoadLibraryInBackground(std::function<void()> ready) {
        libraryReadyHandler_ = std::move(ready);
        loadInBackground_ = true;
    }

    // --- set-up and delegates (CT) -------------------------------------------
    // The whole start-up chain with the sample folder `folder` ("WaveFiles").
    void initControllerWithRootFolder(const std::string& folder);
    void registerDelegate(SamplerControllerDelegate* delegate);
    // When it returns no callback runs the delegate any more, so it may be
    // destroyed; called from inside one of the delegate's own callbacks it
    // waits only for the other threads' callbacks.
    void unregisterDelegate(SamplerControllerDelegate* delegate);
    void initAudioSetting();
    void setupMidi();
    void setupSamplerPlayer(const std::string& folder);
    void setupAE();
    void setupDelegate();
    void registerAppleServices();
    void setupUserSetting() {}
    void deactiveAudioSession() {}

    // --- key and channel operations (channels 0-based; CT or MIDI thread) -----
    void addNote(int32_t note, int32_t velocity, int32_t channel);
    void removeNote(int32_t note, int32_t channel);
    void removeAllNotesForChannel(int32_t channel);
    void removeAllNoteForAllChannel();
    void setNeedSustainPedal(bool down, int32_t channel);
    void setNeedSustainPedalForAllChannel(bool down);
    void setNeedSustainPendalForAllChannel(bool down) { setNeedSustainPedalForAllChannel(down); }
    void setNeedPoly(bool poly, int32_t channel);
    void setNeedPolyForAllChannel(bool poly);
    void setPitchBendTo(int32_t value, int32_t channel);
    void setPitchBendForAllChannelTo(int32_t value);
    void setNeedRoundRobin(bool on, int32_t channel);
    void setNeedRoundRobinForAllChannel(bool on);
    void setNeedLooping(bool on, int32_t channel);
    void setNeedLoopingForAllChannel(bool on);
    void setNeedVibrato(bool on, int32_t channel);
    void setNeedVibratoForAllChannel(bool on);
    void setNeedTremolo(bool on, int32_t channel);
    void setNeedTremoloForAllChannel(bool on);
    void setNeedRoundRobinFilter(bool on, int32_t channel);
    void setNeedRoundRobinFilterForAllChannel(bool on);
    void setCategory(int32_t categoryIndex, int32_t channel);
    void setCategoryForAllChannel(int32_t categoryIndex);

    // --- sound parameters (CT) -----------------------------------------------
    void setMasterVolume(float v);
    void setReferencePitch(float hz);
    void setReverbAmount(float a);
    void setReverbSize(float x);
    void setDelayAmount(float a);
    void setDelayTime(float t);
    void setVibratoScaleWidth(float w);
    void setTremoloScaleWidth(float w);

    // --- MIDI (MidiControllerDelegate) ---------------------------------------
    void receivedMidiBusClientEvent(midibus_midi_event* event) override;
    void processMidiBusEvent(midibus_midi_event* event);
    void handleMidiBusClientNotification(uint8_t notification) override;

    // --- application state (CT) ----------------------------------------------
    void appHasGoneInBackground();
    void appHasGoneForeground();

    // --- render (RT), public for the offline paths and benchmarks -------------
    void outputCallback(double timestamp, uint32_t frames, AudioBufferList* list) noexcept;
    void inputCallback(const void* source, double timestamp, uint32_t frames,
                       const AudioBufferList* list) noexcept;

    // --- properties ----------------------------------------------------------
    bool isAppInBackground() const { return isAppInBackground_.load(std::memory_order_acquire); }
    void setIsAppInBackground(bool v) { isAppInBackground_.store(v, std::memory_order_release); }
    // Null until the player and its tables are complete (MIDI may already run).
    KRSamplerPlayer* samplerPlayer() const {
        return samplerPlayer_.load(std::memory_order_acquire);
    }
    MidiController* midiController() const { return midiController_.get(); }
    const std::vector<KRAnalyzeCategory>& listCategory() const { return listCategory_; }
    AudioEngine* audioEngine() const { return audioEngine_.get(); }
    const std::shared_ptr<AudioOutputChannel>& outputChannel() const { return outputChannel_; }
    const std::shared_ptr<AudioInputReceiver>& inputReceiver() const { return inputReceiver_; }
    const setting& audioSetting() const { return setting_; }
    double sampleRateStride() const { return sampleRateStride_.load(std::memory_order_acquire); }
    double referencePitchStride() const {
        return referencePitchStride_.load(std::memory_order_acquire);
    }
    float masterVolume() const { return masterVolume_.load(std::memory_order_acquire); }
    int delegateCount() const { return delegateCount_.load(std::memory_order_acquire); }
    // Whether the sample library loaded (false: no note sounds).
    bool libraryLoaded() const { return libraryLoaded_.load(std::memory_order_acquire); }
    // Whether its loading has ended, loaded or not (listCategory is valid then).
    bool libraryReady() const { return libraryReady_.load(std::memory_order_acquire); }

    // CT: stops the engine and the MIDI client (program exit).
    void shutdown();

  private:
    template <class F>
    void forEachDelegate(F&& f) noexcept;
    void requestEngineStart();
    void serviceLoop();

    setting setting_;
    std::atomic<double> sampleRateStride_{1.0};
    std::atomic<double> referencePitchStride_{1.0};
    std::atomic<float> masterVolume_{1.0f};
    std::atomic<bool> isAppInBackground_{false};
    std::unique_ptr<AudioEngine> audioEngine_;
    // The engine as MIDI events see it: published once set up (MIDI runs from
    // step 4 of the start-up on, the engine comes at step 6).
    std::atomic<AudioEngine*> engineForEvents_{nullptr};
    std::shared_ptr<AudioOutputChannel> outputChannel_;
    std::shared_ptr<AudioInputReceiver> inputReceiver_;
    // Published (release) only once initialised and filled: MIDI events may
    // arrive on another thread from step 4 of the start-up on.
    std::atomic<KRSamplerPlayer*> samplerPlayer_{nullptr};
    std::unique_ptr<MidiController> midiController_;
    std::vector<KRAnalyzeCategory> listCategory_;
    std::atomic<bool> libraryLoaded_{false};
    std::atomic<bool> libraryReady_{false};
    bool loadInBackground_ = false;
    std::function<void()> libraryReadyHandler_;
    std::thread libraryThread_;
    void loadSamplerPlayer(const std::string& folder);

    // Delegates in registration order. The audio thread reads them without a
    // lock; unregistering waits until no callback still walks the list.
    std::atomic<SamplerControllerDelegate*> delegates_[kMaxDelegates] = {};
    std::atomic<int> delegateCount_{0};
    std::atomic<int> walkers_{0};
    bool delegatesReady_ = false;

    EngineFactory engineFactory_;
    AudioEngineOptions engineOptions_;
    std::shared_ptr<MidiBusClient> midiClient_;
    std::string midiApi_;
    std::string resourcesDirectory_;
    bool startsInBackground_ = false;

    // A MIDI event may find the engine stopped; it is started from this
    // thread, never from the MIDI thread. Attempts are at least 2 s apart (a
    // server that is gone is not hammered by every note); a request inside
    // that time is served when it is over, not dropped.
    std::mutex serviceMutex_;
    std::condition_variable serviceWake_;
    bool serviceStop_ = false;
    bool startRequested_ = false;
    std::thread serviceThread_;
};
