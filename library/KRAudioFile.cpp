#include "library/KRAudioFile.h"

#include <limits>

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
