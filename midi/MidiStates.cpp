#include "midi/MidiStates.h"

namespace {

int64_t integerOr(const krt::DictionaryPtr& d, const char* key, int64_t fallback) {
    const auto o = d ? d->get(key) : nullptr;
    return o && o->isNumber() ? o->integerValue() : fallback;
}

bool boolOr(const krt::DictionaryPtr& d, const char* key) {
    const auto o = d ? d->get(key) : nullptr;
    return o && o->isNumber() && o->boolValue();
}

std::string stringOr(const krt::DictionaryPtr& d, const char* key) {
    const std::string* s = d ? d->getString(key) : nullptr;
    return s ? *s : std::string();
}

}  // namespace

krt::DictionaryPtr MidiInterfaceState::encodeWithCoder() const {
    auto d = krt::makeDictionary();
    d->set("index", krt::makeInteger(index));
    d->set("name", krt::makeString(name));
    d->set("needMidiOut", krt::makeBoolean(needMidiOut));
    d->set("needClockOut", krt::makeBoolean(needClockOut));
    d->set("needMidiIn", krt::makeBoolean(needMidiIn));
    d->set("needClockIn", krt::makeBoolean(needClockIn));
    return d;
}

std::shared_ptr<MidiInterfaceState> MidiInterfaceState::initWithCoder(
    const krt::DictionaryPtr& coder) {
    if (!coder) return nullptr;
    return std::make_shared<MidiInterfaceState>(
        stringOr(coder, "name"), static_cast<uint8_t>(integerOr(coder, "index", 0)),
        boolOr(coder, "needMidiIn"), boolOr(coder, "needClockIn"), boolOr(coder, "needMidiOut"),
        boolOr(coder, "needClockOut"));
}

krt::DictionaryPtr MidiChannelState::encodeWithCoder() const {
    auto d = krt::makeDictionary();
    d->set("channelMap", krt::makeInteger(channelMap));
    d->set("name", krt::makeString(name));
    return d;
}

std::shared_ptr<MidiChannelState> MidiChannelState::initWithCoder(const krt::DictionaryPtr& coder) {
    if (!coder) return nullptr;
    return std::make_shared<MidiChannelState>(
        stringOr(coder, "name"), static_cast<uint16_t>(integerOr(coder, "channelMap", 0)));
}

krt::DictionaryPtr MidiCCState::encodeWithCoder() const {
    auto d = krt::makeDictionary();
    d->set("ccMapping", krt::makeInteger(ccMapping));
    d->set("name", krt::makeString(name));
    return d;
}

std::shared_ptr<MidiCCState> MidiCCState::initWithCoder(const krt::DictionaryPtr& coder) {
    if (!coder) return nullptr;
    return std::make_shared<MidiCCState>(stringOr(coder, "name"),
                                         static_cast<int32_t>(integerOr(coder, "ccMapping", -1)));
}
