// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The MIDI library: a client of the system's MIDI services (ALSA sequencer or
// JACK MIDI through RtMidi, or an in-process loopback for tests). It opens a
// virtual input and a virtual output port named after the application, lists
// the MIDI interfaces (ports) with byte-sized indexes, receives from the
// enabled interfaces on the accepted channels, sends, and tells its delegate
// when the set of interfaces changes.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Identity of a message, filled from its status byte by the parser.
struct midibus_midi_identity {
    uint32_t type = 0;        // midibus_type_* below
    uint32_t eventClass = 0;  // midibus_class_* below
    uint8_t channel = 0;      // 1 ... 16
    uint16_t length = 0;      // message bytes
};

// Message types (`identity.type`).
enum : uint32_t {
    midibus_type_none = 0,
    midibus_type_note_off = 1,  // also a note-on with velocity 0
    midibus_type_note_on = 2,
    midibus_type_poly_pressure = 3,
    midibus_type_control_change = 4,
    midibus_type_program_change = 5,
    midibus_type_channel_pressure = 6,
    midibus_type_pitch_bend = 7,
};
// Message classes (`identity.eventClass`).
enum : uint32_t { midibus_class_none = 0, midibus_class_channel_voice = 1 };

// One MIDI message. `data` points at `inlineData` in a small event. When
// `userData` is set it owns a heap `krt::Integer` (the 1-based channel of an
// event built by the program); whoever clears it deletes the integer.
struct midibus_midi_event {
    uint16_t reserved0 = 0;
    uint16_t length = 0;
    uint64_t timestamp = 0;  // 0: now
    uint16_t reserved1 = 0;
    uint8_t* data = nullptr;
    uint8_t inlineData[16] = {};
    void* userData = nullptr;
    midibus_midi_identity identity;
};

// An interface as the library lists it: its index and its name.
struct midibus_interface {
    uint8_t index = 0;
    char name[128] = {};
    bool source = false;       // messages can be received from it
    bool destination = false;  // messages can be sent to it
    bool own = false;          // the application's own virtual ports
};

// Special interface indexes of the controller and the index of the own ports.
constexpr uint8_t kMidiBusInterfaceNone = 250;
constexpr uint8_t kMidiBusInterfaceAll = 251;
constexpr uint8_t kMidiBusOwnInterfaceIndex = 0;
// Filter bits of an interface query (31: everything).
constexpr uint8_t kMidiBusFilterOwn = 0x01;
constexpr uint8_t kMidiBusFilterSources = 0x02;
constexpr uint8_t kMidiBusFilterDestinations = 0x04;

// RT-safe parser (any thread): fills `event` (length, data in inlineData,
// identity) from one complete channel message. Accepts note off/on, poly
// pressure, control change and pitch bend of exactly 3 bytes and program
// change and channel pressure of exactly 2 bytes, data bytes below 0x80. A
// note on with velocity 0 becomes a note off. Returns false and leaves the
// event's identity zeroed for anything else (running status, system messages,
// truncated or oversized messages, stray data bytes).
bool midibus_parseMessage(const uint8_t* bytes, size_t size, midibus_midi_event* event) noexcept;

// Fills the identity of an event from its own message bytes (`data`,
// `length`); false when the bytes do not form a message the parser accepts.
bool midibus_parseEvent(midibus_midi_event* event) noexcept;

// Receives events and notifications from the library, on a thread of the
// library's choosing (the backend's receive thread, the poll thread).
class MidiBusClientDelegate {
  public:
    virtual ~MidiBusClientDelegate() = default;
    virtual void receivedMidiBusClientEvent(midibus_midi_event* event) = 0;
    virtual void handleMidiBusClientNotification(uint8_t notification) = 0;
};

// Notification bytes.
constexpr uint8_t kMidiBusNotificationInterfacesChanged = 1;

// The transport under the client. Implementations: RtMidi (ALSA, JACK) and
// the in-process loopback. All calls come from the client (CT) except the
// receive handler, which the backend calls on its own thread.
class MidiBusBackend {
  public:
    struct Port {
        std::string name;
        bool source = false;
        bool destination = false;
    };
    class Receiver {
      public:
        virtual ~Receiver() = default;
        // One message from the interface `index` (backend thread).
        virtual void midiBytesReceived(uint8_t index, const uint8_t* bytes, size_t size) = 0;
    };

    virtual ~MidiBusBackend() = default;
    // Opens the virtual input and output ports named `appName`; messages to the
    // virtual input arrive with kMidiBusOwnInterfaceIndex.
    virtual bool open(const std::string& appName, Receiver* receiver, std::string* error) = 0;
    virtual void close() = 0;
    // Every port of the system except the own ones.
    virtual std::vector<Port> ports() = 0;
    // Starts or stops receiving from the source port `name`, tagged `index`.
    virtual bool connectInput(uint8_t index, const std::string& name, bool on) = 0;
    // Sends a message to the destination `name` (or through the own virtual
    // output when index is kMidiBusOwnInterfaceIndex).
    virtual bool send(uint8_t index, const std::string& name, const uint8_t* bytes,
                      size_t size) = 0;
    // "alsa", "jack", "loopback".
    virtual std::string apiName() const = 0;
    // True while the backend's connection to the MIDI system is usable.
    virtual bool alive() { return true; }
    // True when the receive handler runs on a real-time thread (a JACK process
    // callback): the client then only queues the bytes there and delivers them
    // from a thread of its own, since delivery reaches locks and logs.
    virtual bool receivesOnRealTimeThread() const { return false; }
};

// The MIDI APIs this build can use, by short name ("jack", "alsa").
std::vector<std::string> midiBusAvailableApis();
// A backend over the system's MIDI services. `api` is "jack", "alsa" or empty
// (JACK when a JACK server runs, else ALSA). Null with `error` set when none works.
std::unique_ptr<MidiBusBackend> createSystemMidiBackend(const std::string& api, std::string* error);

class MidiBusClient : private MidiBusBackend::Receiver {
  public:
    // `pollIntervalMs` > 0 starts a thread that polls the port list and
    // notifies changes; 0 leaves refreshing to refreshInterfaces() (tests).
    explicit MidiBusClient(std::unique_ptr<MidiBusBackend> backend, int pollIntervalMs = 500);
    ~MidiBusClient() override;
    MidiBusClient(const MidiBusClient&) = delete;
    MidiBusClient& operator=(const MidiBusClient&) = delete;

    // CT: starts once under the application name; the delegate receives
    // events and notifications. False (logged) when the backend cannot open;
    // the client then stays silent.
    bool startWithApp(const std::string& appName, MidiBusClientDelegate* delegate);
    // CT: stops the poll thread and closes the ports.
    void stop();
    bool started() const { return started_.load(std::memory_order_acquire); }

    // Any thread: channels accepted on input (bit k = channel k + 1).
    void setMidiBusChannels(uint16_t mask) noexcept;
    uint16_t midiBusChannels() const noexcept { return channels_.load(std::memory_order_acquire); }
    // CT: receive from that interface or not.
    void enableMidiBusInterface(uint8_t index, bool flag);
    bool isMidiBusInterfaceEnabled(uint8_t index) const noexcept;
    // Any thread: sends the event's message bytes; false when it was not sent.
    bool sendMidiBusEvent(uint8_t index, const midibus_midi_event* event);

    // A new zeroed event whose `data` points at its `inlineData`.
    static midibus_midi_event* setupSmallEvent();
    // Frees an event from setupSmallEvent (and the integer its userData owns).
    static void disposeSmallEvent(midibus_midi_event* event);

    // CT: the current interfaces, own port first.
    std::vector<midibus_interface> interfaces() const;
    // CT: polls the port list now; notifies the delegate and returns true when
    // the set of interfaces changed.
    bool refreshInterfaces();
    std::string apiName() const;
    MidiBusBackend* backend() { return backend_.get(); }

    // Messages dropped because the delivery queue was full (any thread).
    uint64_t droppedMessages() const { return dropped_.load(std::memory_order_acquire); }

  private:
    // RT when the backend receives on a real-time thread: then lock-free.
    void midiBytesReceived(uint8_t index, const uint8_t* bytes, size_t size) override;
    void deliver(uint8_t index, const uint8_t* bytes, size_t size);
    void pollLoop();
    void deliveryLoop();
    void stopDelivery();

    // Single-producer, single-consumer queue from the real-time receive
    // handler to the delivery thread: fixed records, atomic indexes.
    struct QueuedMessage {
        uint8_t index = 0;
        uint8_t size = 0;
        uint8_t bytes[3] = {};
    };
    static constexpr uint32_t kQueueLength = 1024;  // a power of two
    QueuedMessage queue_[kQueueLength];
    std::atomic<uint32_t> queueHead_{0};  // written by the producer
    std::atomic<uint32_t> queueTail_{0};  // written by the consumer
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> queueing_{false};  // the backend receives on a real-time thread
    std::atomic<bool> stopDelivery_{false};
    std::thread deliveryThread_;

    std::unique_ptr<MidiBusBackend> backend_;
    int pollIntervalMs_;
    std::string appName_;
    std::atomic<MidiBusClientDelegate*> delegate_{nullptr};
    std::atomic<bool> started_{false};
    std::atomic<uint16_t> channels_{0xFFFF};
    std::atomic<bool> enabled_[256] = {};

    mutable std::mutex mutex_;  // guards the interface list and the name table
    std::vector<midibus_interface> interfaces_;
    std::vector<std::string> knownNames_;  // index - 1 → name, for stable indexes
    std::vector<std::string> connected_;   // index → name of the open input connection

    std::mutex pollMutex_;
    std::condition_variable pollWake_;
    bool stopPolling_ = false;
    std::thread pollThread_;
    bool reportedDead_ = false;
};

// Lists the interfaces of a client that pass a filter byte.
class MidiBusInterfaceQuery {
  public:
    MidiBusInterfaceQuery(MidiBusClient* client, uint8_t filter)
        : client_(client), filter_(filter) {}
    std::vector<midibus_interface> getInterfaces() const;

  private:
    MidiBusClient* client_;
    uint8_t filter_;
};

// The in-process loopback that stands in for the system's MIDI services in
// tests: ports are added and removed by hand, messages are injected as if a
// port sent them, and every sent message is recorded. Thread-safe.
class LoopbackMidiBackend : public MidiBusBackend {
  public:
    struct Sent {
        std::string port;
        std::vector<uint8_t> bytes;
    };
    // Shared state, so a test keeps a handle after the client took the backend.
    struct Bus {
        std::mutex mutex;
        std::vector<Port> ports;
        std::vector<Sent> sent;
        std::vector<std::pair<uint8_t, std::string>> inputs;  // open input connections
        Receiver* receiver = nullptr;
        std::string appName;
        bool open = false;
        bool failOpen = false;
        bool dead = false;  // the "server" went away: not alive, cannot open
    };

    explicit LoopbackMidiBackend(std::shared_ptr<Bus> bus = std::make_shared<Bus>()) : bus_(bus) {}
    std::shared_ptr<Bus> bus() const { return bus_; }

    // Test side.
    static void addPort(Bus& bus, const std::string& name, bool source, bool destination);
    static void removePort(Bus& bus, const std::string& name);
    // Delivers bytes as if `port` sent them: to the own virtual input when port
    // is the application name, else through an open input connection.
    static bool inject(Bus& bus, const std::string& port, const std::vector<uint8_t>& bytes);

    bool open(const std::string& appName, Receiver* receiver, std::string* error) override;
    void close() override;
    std::vector<Port> ports() override;
    bool connectInput(uint8_t index, const std::string& name, bool on) override;
    bool send(uint8_t index, const std::string& name, const uint8_t* bytes, size_t size) override;
    std::string apiName() const override { return "loopback"; }
    bool alive() override;

  private:
    std::shared_ptr<Bus> bus_;
};
