// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// Random byte streams through the MIDI parser, the MIDI library client, the
// MIDI controller and the sampler controller (with a two-note library made at
// start), rendering a buffer after every input. The stream is a program:
// each step takes an opcode byte, then its operands.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "host/SamplerController.h"
#include "library/NoteMappingHelper.h"
#include "midi/MidiHelper.h"
#include "platform/AudioFileReader.h"

namespace {

namespace fs = std::filesystem;

class StillEngine final : public AudioEngine {
  public:
    using AudioEngine::AudioEngine;
    bool start() override { return on_ = true; }
    void stop() override { on_ = false; }
    bool running() const override { return on_; }
    std::string description() const override { return "fuzz"; }

  private:
    bool on_ = false;
};

struct World {
    std::shared_ptr<LoopbackMidiBackend::Bus> bus;
    std::shared_ptr<MidiBusClient> client;
    std::unique_ptr<SamplerController> controller;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
};

std::string makeLibrary() {
    std::string pattern = (fs::temp_directory_path() / "krt-midi-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    const std::string root = pattern + "/WaveFiles";
    for (int note : {60, 69}) {
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        std::vector<float> x(24000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * float(std::sin(2 * M_PI * hz * i / 48000));
        fs::create_directories(root + "/tone/single");
        std::string error;
        krt::writeWavFile(root + "/tone/single/" + std::to_string(note) + "_v100.wav", {x, x},
                          48000, &error);
    }
    NoteMappingHelper helper;
    const KRAnalyzeResult result = helper.analyzeFolderAtPath(root);
    std::string error;
    NoteMappingHelper::writeAnalyzeToFile(result, root + "/mappingInstruction.kr", &error);
    return pattern;
}

World& world() {
    static World* w = [] {
        auto* w = new World();
        auto backend = std::make_unique<LoopbackMidiBackend>();
        w->bus = backend->bus();
        w->client = std::make_shared<MidiBusClient>(std::move(backend), 0);
        w->controller = std::make_unique<SamplerController>();
        static const std::string library = makeLibrary();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(library, ignored);
        });
        w->controller->setResourcesDirectory(library);
        w->controller->setMidiClient(w->client);
        w->controller->setEngineFactory([](const AudioStreamBasicDescription& f, bool input) {
            return std::make_unique<StillEngine>(f, input);
        });
        w->controller->initControllerWithRootFolder("WaveFiles");
        LoopbackMidiBackend::addPort(*w->bus, "Keys", true, false);
        LoopbackMidiBackend::addPort(*w->bus, "Synth", true, true);
        w->client->refreshInterfaces();
        return w;
    }();
    return *w;
}

void render(World& w, uint32_t frames) {
    AudioBufferList list;
    list.mNumberBuffers = 2;
    list.mBuffers[0].mData = w.left.data();
    list.mBuffers[1].mData = w.right.data();
    list.mBuffers[0].mDataByteSize = list.mBuffers[1].mDataByteSize = frames * 4;
    w.controller->outputCallback(0, frames, &list);
    for (uint32_t i = 0; i < frames; ++i)
        if (!std::isfinite(w.left[i]) || !std::isfinite(w.right[i])) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    MidiController* midi = w.controller->midiController();
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };

    // The parser on the raw stream, in every chunk size up to 5.
    for (size_t chunk = 1; chunk <= 5 && size > 0; ++chunk)
        for (size_t at = 0; at < size; at += chunk) {
            midibus_midi_event e;
            midibus_parseMessage(data + at, std::min(chunk, size - at), &e);
        }

    while (i < size) {
        const uint8_t op = next();
        switch (op % 8) {
            case 0:
            case 1:
            case 2: {  // a raw message of 0..7 bytes into the own port or a source
                const size_t n = op >> 5;
                std::vector<uint8_t> bytes;
                for (size_t k = 0; k < n; ++k) bytes.push_back(next());
                LoopbackMidiBackend::inject(*w.bus, (op & 0x10) ? "Keys" : "KRTuner", bytes);
                break;
            }
            case 3: {  // a built event
                const uint8_t kind = next() % 5, a = next(), b = next();
                const int ch = (b % 16) + 1;
                MidiEventPtr e;
                if (kind == 0) e = MidiHelper::createNoteOnEvent(a, ch, 80);
                if (kind == 1) e = MidiHelper::createNoteOffEvent(a, ch, 0);
                if (kind == 2) e = MidiHelper::createSustainPedalEvent(a & 1, ch);
                if (kind == 3) e = MidiHelper::createAllNoteOffEventForChannel1To16(ch);
                if (kind == 4) e = MidiHelper::createPitchBendEvent(uint32_t(a) << 7 | b, ch);
                midi->receivedMidiBusClientEvent(e.get());
                break;
            }
            case 4: {  // channel choices
                const uint16_t mask = uint16_t(next() | (next() << 8));
                if (op & 0x10)
                    midi->setIncomingChannel(mask);
                else
                    midi->setOutcomingChannel(mask);
                break;
            }
            case 5: {  // interface choices
                const int32_t index = next();
                if (op & 0x10)
                    midi->setEnableIncomingInterface(index);
                else
                    midi->setEnableOutcomingInterface(index);
                break;
            }
            case 6: {  // ports come and go
                if (op & 0x10)
                    LoopbackMidiBackend::addPort(*w.bus, "Port" + std::to_string(next() % 4),
                                                 op & 0x20, op & 0x40);
                else
                    LoopbackMidiBackend::removePort(*w.bus, "Port" + std::to_string(next() % 4));
                w.client->refreshInterfaces();
                break;
            }
            case 7:
                render(w, 1 + next() % 512);
                break;
        }
    }
    render(w, 256);
    w.controller->removeAllNoteForAllChannel();
    render(w, 64);
    // Keep the sent log from growing without bound.
    {
        std::lock_guard<std::mutex> lock(w.bus->mutex);
        w.bus->sent.clear();
    }
    return 0;
}
