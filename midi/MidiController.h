// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The program's single client of the MIDI library. It keeps the MIDI
// interfaces with their input and output flags, the input channel filter and
// the output channel, and routes every event: first to its delegate (which
// plays it), then out to every interface flagged for output. Events from MIDI
// input arrive on the library's thread; events built by the program arrive on
// the caller's thread. The interface lists are guarded by a mutex so that a
// refresh never invalidates a list another thread is forwarding over.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "midi/MidiBusClient.h"
#include "midi/MidiStates.h"

class MidiControllerDelegate {
  public:
    virtual ~MidiControllerDelegate() = default;
    virtual void receivedMidiBusClientEvent(midibus_midi_event* event) = 0;
    virtual void handleMidiBusClientNotification(uint8_t notification) = 0;
};

class MidiController : public MidiBusClientDelegate {
  public:
    // CT: keeps the delegate and the name, builds the lists for the user
    // interface, starts the library client under the name (a null client means
    // the system's MIDI services, chosen by `api`: "jack", "alsa" or "" for the
    // default) and applies the start-up choices: every channel and every
    // interface in, channel 1 and no interface out.
    MidiController(const std::string& appName, MidiControllerDelegate* delegate,
                   std::shared_ptr<MidiBusClient> client = nullptr, const std::string& api = "");
    ~MidiController() override;
    MidiController(const MidiController&) = delete;
    MidiController& operator=(const MidiController&) = delete;

    // CT: the channel lists and an empty interface list for the user interface.
    void buildDataForUI();

    // CT: channel choices (bit k = channel k + 1).
    void setIncomingChannel(uint16_t mask);
    void setOutcomingChannel(uint16_t mask);
    // CT: flags of one interface; an unknown index does nothing.
    void setIncomingInterface(uint8_t index, bool flag);
    void setOutcomingInterface(uint8_t index, bool flag);
    // CT: interface choices: 250 none, 251 all, or an interface index.
    void setEnableIncomingInterface(int32_t index);
    void setEnableOutcomingInterface(int32_t index);

    // MIDI thread or CT: plays the event through the delegate, then forwards it.
    void receivedMidiBusClientEvent(midibus_midi_event* event) override;
    void forwardMidiEventToAllInterfaces(midibus_midi_event* event);
    // Library thread: rebuilds the interface lists.
    void handleMidiBusClientNotification(uint8_t notification) override;

    // The first interface state with that name, or null.
    MidiInterfaceStatePtr getMidiOutStateByName(const std::string& name) const;

    // Snapshots of the state (any thread).
    std::string appName() const { return appName_; }
    int32_t OurAppPortIndex() const;
    int32_t CurrentInPortIndex() const;
    int32_t CurrentOutPortIndex() const;
    int32_t CurrentOutChannelIndex() const;
    std::string CurrentInPortName() const;
    std::string CurrentInChannelName() const;
    std::string CurrentOutPortName() const;
    std::string CurrentOutChannelName() const;
    std::vector<MidiInterfaceStatePtr> availableMidiInterfaces() const;
    std::vector<MidiInterfaceStatePtr> availableMidiInterfacesForUI() const;
    std::vector<MidiChannelStatePtr> availableMidiInChannelsForUI() const;
    std::vector<MidiChannelStatePtr> availableMidiOutChannelsForUI() const;

    MidiControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(MidiControllerDelegate* d) { delegate_ = d; }
    MidiBusClient* client() const { return client_.get(); }
    // True when the library client started (a MIDI system was reachable).
    bool midiAvailable() const { return client_ && client_->started(); }
    // CT: detaches from the library (stops its threads); used at shutdown.
    void stop();

  private:
    void applyIncomingChoiceLocked(int32_t index, std::vector<std::pair<uint8_t, bool>>* enable);
    void applyOutgoingChoiceLocked(int32_t index);

    MidiControllerDelegate* delegate_ = nullptr;
    std::string appName_;
    std::shared_ptr<MidiBusClient> client_;
    std::unique_ptr<MidiBusInterfaceQuery> query_;

    mutable std::mutex mutex_;
    int32_t OurAppPortIndex_ = 0;
    int32_t CurrentInPortIndex_ = 0;
    int32_t CurrentOutPortIndex_ = 0;
    int32_t CurrentOutChannelIndex_ = 0;
    std::vector<MidiInterfaceStatePtr> availableMidiInterfaces_;
    std::vector<MidiInterfaceStatePtr> availableMidiInterfacesForUI_;
    std::vector<MidiChannelStatePtr> availableMidiInChannelsForUI_;
    std::vector<MidiChannelStatePtr> availableMidiOutChannelsForUI_;
    std::string CurrentInPortName_;
    std::string CurrentInChannelName_;
    std::string CurrentOutPortName_;
    std::string CurrentOutChannelName_;
};
