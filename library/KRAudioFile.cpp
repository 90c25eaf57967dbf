// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "library/KRAudioFile.h"

#include <cctype>
#include <limits>
#include <vector>

#include "library/FileHelper.h"
#include "platform/Log.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "platform/StringHelper.h"

namespace {

// The leading integer of a text, clamped to 32 bits; 0 when it has no digits.
int32_t intValue(const std::string& text) {
    const int64_t v = krt::leadingInteger(text);
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

KRAudioFile::KRAudioFile(const std::string& filePath) {
    filePath_ = filePath;
    extractInfoFromFile(filePath);
}

std::string KRAudioFile::extractInfoFromFile(const std::string& filePath) {
    filePath_ = filePath;
    fileName_ = krt::paths::lastComponent(filePath);
    lengthInFrame_ = FileHelper::getLengthInFramesOfAudioFile(filePath);
    extractNoteInfo();
    extractNoteVelocity();
    extractNoteRoundRobin();
    extractLoopStart();
    extractLoopEnd();
    extractCorrection();
    return checkLoopFrame();
}

void KRAudioFile::extractInfoFromName(const std::string& filePath) {
    filePath_ = filePath;
    fileName_ = krt::paths::lastComponent(filePath);
    extractNoteInfo();
    extractNoteVelocity();
    extractNoteRoundRobin();
    extractLoopStart();
    extractLoopEnd();
    extractCorrection();
}

std::string KRAudioFile::checkLoopFrame() const {
    if (startLoop_ < 1 || endLoop_ < 1) return {};
    char line[64];
    std::string message;
    if (startLoop_ > endLoop_) {
        std::snprintf(line, sizeof line, " startLoop(%d) > endLoop(%d)", startLoop_, endLoop_);
        message = filePath_ + line;
    } else if (lengthInFrame_ < startLoop_) {
        std::snprintf(line, sizeof line, " startLoop(%d) > lengthInFrame(%lld)", startLoop_,
                      static_cast<long long>(lengthInFrame_));
        message = filePath_ + line;
    } else if (lengthInFrame_ < endLoop_) {
        std::snprintf(line, sizeof line, " endLoop(%d) > lengthInFrame(%lld)", endLoop_,
                      static_cast<long long>(lengthInFrame_));
        message = filePath_ + line;
    }
    if (!message.empty()) krt::logLine(message);
    return message;
}

std::string KRAudioFile::nameProblem(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = stem.find('_', start);
        parts.push_back(stem.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    auto digits = [](const std::string& s, size_t from) {
        if (from >= s.size()) return false;
        for (size_t i = from; i < s.size(); ++i)
            if (s[i] < '0' || s[i] > '9') return false;
        return true;
    };
    const std::string& note = parts[0];
    const size_t dash = note.find('-');
    const bool noteOk = dash == std::string::npos
                            ? digits(note, 0)
                            : digits(note.substr(0, dash), 0) && digits(note, dash + 1);
    if (!noteOk || parts.size() < 2)
        return "name outside the sample grammar: it must start with a MIDI note number and '_' "
               "(60_v100.wav, 60-62_v100.wav)";
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string part = parts[i];
        for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t prefix = 0;
        if (part.rfind("ls", 0) == 0 || part.rfind("le", 0) == 0)
            prefix = 2;
        else if (!part.empty() && (part[0] == 'v' || part[0] == 'r'))
            prefix = 1;
        else if (!part.empty() && part[0] == 'c')
            prefix = part.size() > 1 && part[1] == '-' ? 2 : 1;
        if (prefix == 0 || !digits(part, prefix))
            return "name outside the sample grammar: unknown part '" + parts[i] + "'";
        if (part[0] == 'v' && (part.size() - prefix > 3 || std::stoi(part.substr(1)) > 127))
            return "velocity " + parts[i].substr(1) + " outside 0 to 127";
    }
    return {};
}

void KRAudioFile::extractNoteInfo() {
    auto& helper = StringHelper::sharedInstance();
    startNote_ = endNote_ = 0;
    const std::vector<std::string> field = helper.matchWholeString(fileName_, "^(.*?)_", {1});
    if (!field.empty()) {
        const std::string& note = field[0];
        if (note.find('-') != std::string::npos) {
            // "-62" gives an empty start (0); "60-" gives no second text: its end reads 0 too.
            const std::vector<std::string> range =
                helper.matchWholeString(note, "(\\d*)-(\\d*)", {1, 2, 0});
            if (!range.empty()) startNote_ = intValue(range[0]);
            if (range.size() > 1) endNote_ = intValue(range[1]);
        } else {
            startNote_ = endNote_ = intValue(note);
        }
    }
    noteUpOrDown_ = startNote_ > endNote_;
    const int64_t diff = static_cast<int64_t>(startNote_) - endNote_;
    const int64_t absDiff = diff < 0 ? -diff : diff;
    noteDifferent_ = absDiff > std::numeric_limits<int32_t>::max()
                         ? std::numeric_limits<int32_t>::max()
                         : static_cast<int32_t>(absDiff);
}

int32_t KRAudioFile::extractField(const char* pattern) const {
    return intValue(StringHelper::sharedInstance().tryExtract(fileName_, pattern, 1, "0"));
}

void KRAudioFile::extractNoteVelocity() {
    velocity_ = extractField("v(\\d*)");
}
void KRAudioFile::extractNoteRoundRobin() {
    roundRobin_ = extractField("r(\\d*)");
}
void KRAudioFile::extractLoopStart() {
    startLoop_ = extractField("ls(\\d*)");
}
void KRAudioFile::extractLoopEnd() {
    endLoop_ = extractField("le(\\d*)");
}
void KRAudioFile::extractCorrection() {
    correction_ = extractField("c(-?\\d*)");
}
