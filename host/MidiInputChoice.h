// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The MIDI input port chosen in the settings panel. It is remembered in the
// settings store under "midiinput" by the port's name, since ports come and
// go and their indexes with them: no value means every input port, an empty
// string means none, anything else is the port of that name. The choice is
// connected on the running MIDI controller at start, when it changes and
// whenever the set of ports changes (a keyboard plugged in later) (CT).

#include <functional>
#include <optional>
#include <string>
#include <vector>

class MidiController;

namespace krt {
class Settings;
}

namespace krt::host {

inline constexpr const char* kMidiInputKey = "midiinput";

// One entry of the panel's list: its title and the value it stores.
struct MidiInputOption {
    std::string title;
    std::optional<std::string> value;  // nullopt: every port; "": none
    bool operator==(const MidiInputOption&) const = default;
};

// The stored choice; nullopt (every port) when nothing is stored.
std::optional<std::string> storedMidiInput(const Settings& settings);
void rememberMidiInput(Settings& settings, const std::optional<std::string>& value);

// The list for the panel: "All inputs", "None", then the ports by name; a remembered
// port that is not there now stays offered as "NAME (not connected)" so that
// opening the panel does not forget it. `selected` gets the stored entry.
std::vector<MidiInputOption> midiInputOptions(const std::vector<std::string>& ports,
                                              const std::optional<std::string>& stored,
                                              int* selected);

// The input ports (message sources) of the controller's MIDI system, without
// the program's own; empty without MIDI.
std::vector<std::string> midiInputPorts(const MidiController& controller);
// The input ports of a MIDI API the program is not running on ("jack",
// "alsa"), listed through a short-lived client; empty when it cannot open.
std::vector<std::string> midiInputPortsOfApi(const std::string& api);

// The controller's interface choice for the stored value: every, none, the
// port's index, or kMidiInputAbsent when that port is not there (then only
// the program's own virtual input listens until the port appears).
inline constexpr int32_t kMidiInputAbsent = 252;
int32_t midiInputInterfaceIndex(const MidiController& controller,
                                const std::optional<std::string>& stored);
// Connects the stored choice on the controller.
void applyMidiInput(MidiController& controller, const std::optional<std::string>& stored);

}  // namespace krt::host
