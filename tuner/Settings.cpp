// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/Settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"
#include "platform/StringHelper.h"

namespace krt {

namespace {

constexpr const char* kFileName = "main";
constexpr const char* kFileExtension = "plist";

constexpr const char* kReferencePitch = "referencepitch";
constexpr const char* kPaletteNote = "palettenote";
constexpr const char* kChromaticNote = "chromaticnote";
constexpr const char* kNoteIntervalShift = "noteintervalshift";
constexpr const char* kNoteOption = "noteoption";
constexpr const char* kShowHelp = "showhelp";
constexpr const char* kDefaultPreset = "defaultpreset";
constexpr const char* kInputBoost = "inputboost";

std::string settingsFilePath(const std::string& directory) {
    return paths::join(directory, std::string(kFileName) + "." + kFileExtension);
}

constexpr const char* kDefaultPresetName = "Guitar - Standard tuning";

bool sameValue(const ObjectPtr& a, const ObjectPtr& b) {
    if (!a || !b) return !a && !b;
    return a->isEqual(*b);
}

// An exclusive advisory lock on "<file>.lock", held while it lives. Savers of
// the settings file take it around their read-merge-write.
class FileLock {
  public:
    bool acquire(const std::string& file, std::string* why) {
        const std::string path = file + ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            *why = path + ": " + std::strerror(errno);
            return false;
        }
        // Another saver holds it for milliseconds; a holder that never lets go
        // (a stopped process) must not hang this one.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *why = path + ": " + std::strerror(errno);
                return false;
            }
            if (std::chrono::steady_clock::now() > until) {
                *why = path + ": another program holds the lock";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing lets go of the lock
    }

  private:
    int fd_ = -1;
};

}  // namespace

Settings& Settings::sharedSettings() {
    static Settings instance;
    return instance;
}

Settings::Settings() {
    loadSettingsFromFile();
}

Settings::Settings(ReadOnly) : readOnly_(true) {
    loadSettingsFromFile();
}

std::string Settings::documentsDirectory() {
    return paths::documentsDirectory();
}

void Settings::createDirectoryIfNecessary(const std::string& path) {
    if (!paths::isDirectory(path)) paths::createDirectories(path);
}

std::string Settings::filePath() const {
    return settingsFilePath(directoryPath_);
}

std::string Settings::fileStamp() const {
    struct stat st {};
    if (::stat(filePath().c_str(), &st) != 0) return std::string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
           std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_nsec);
}

DictionaryPtr Settings::readStored(std::string* why) const {
    const std::string path = filePath();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        *why = "it is " + std::to_string(st.st_size / (1 << 20)) +
               " MB, far more than settings ever take (the limit is " +
               std::to_string(kMaxFileBytes >> 20) + " MB)";
        return nullptr;
    }
    std::string error;
    ObjectPtr read = plist::readFile(path, &error);
    DictionaryPtr d = asDictionary(read);
    if (!d) {
        *why = !error.empty() ? error : "it holds no dictionary of settings";
        return nullptr;
    }
    // Text that is not UTF-8 could never be written back.
    for (const auto& [key, value] : d->entries()) {
        if (!isValidUtf8(key) || (value->isString() && !isValidUtf8(value->stringValue()))) {
            *why = "a text in it is not valid UTF-8";
            return nullptr;
        }
    }
    return d;
}

void Settings::replaceContents(const Dictionary& with) {
    settings_->clear();
    for (const auto& [key, value] : with.entries()) settings_->set(key, value->deepCopy());
}

std::vector<std::string> Settings::changedKeys() const {
    std::vector<std::string> out;
    if (!settings_ || !base_) return out;
    for (const auto& [key, value] : settings_->entries())
        if (!sameValue(value, base_->get(key))) out.push_back(key);
    for (const auto& [key, value] : base_->entries())
        if (!settings_->contains(key)) out.push_back(key);
    return out;
}

bool Settings::hasUnsavedChanges() const {
    for (const std::string& key : changedKeys()) {
        const auto d = defaulted_.find(key);
        if (d == defaulted_.end() || d->second != settings_->get(key)) return true;
    }
    return false;
}

void Settings::loadSettingsFromFile() {
    // 1. the folder
    directoryPath_ = paths::settingsDirectory();
    const std::string path = filePath();
    if (!readOnly_) {
        createDirectoryIfNecessary(directoryPath_);
        // 2. a fresh installation starts with an empty dictionary on disk
        if (!paths::exists(path)) plist::writeFile(path, *makeDictionary(), plist::Format::Xml);
    }
    // 3. the dictionary; without a readable file the store runs on defaults
    // in memory and leaves the file as it is.
    settings_ = makeDictionary();
    base_ = makeDictionary();
    defaulted_.clear();
    loadProblem_.clear();
    stamp_ = fileStamp();
    if (!paths::exists(path)) return;  // nowhere to keep settings (the folder cannot be made)
    std::string why;
    DictionaryPtr stored = readStored(&why);
    if (!stored) {
        loadProblem_ = why;
        log("settings file %s cannot be read, running on defaults and leaving it as it is: %s",
            path.c_str(), why.c_str());
        return;
    }
    // The file's dictionary is this store's base as it is; the working copy is
    // the one copy made.
    base_ = stored;
    settings_ = asDictionary(stored->deepCopy());
}

bool Settings::saveSettingsToFile() {
    saveProblem_.clear();
    if (!settings_) return false;
    const std::string directory = paths::settingsDirectory();
    const std::string path = settingsFilePath(directory);
    auto fail = [this](const std::string& why) {
        saveProblem_ = why;
        log("cannot save setting file: %s", why.c_str());
        return false;
    };
    if (readOnly_) return fail(path + ": these settings were only read, not to be saved");
    if (!loadProblem_.empty())
        return fail(path + ": it could not be read, so it is left as it is");
    createDirectoryIfNecessary(directory);
    directoryPath_ = directory;
    std::string why;
    FileLock lock;
    if (!lock.acquire(path, &why)) return fail(why);
    // 1. what the file holds now: another program may have saved since
    DictionaryPtr current = paths::exists(path) ? readStored(&why) : makeDictionary();
    if (!current) return fail(path + ": it can no longer be read, so it is left as it is (" + why + ")");
    // 2. this store's changes over it; a default only where the file has no value
    for (const std::string& key : changedKeys()) {
        const ObjectPtr mine = settings_->get(key);
        const auto d = defaulted_.find(key);
        const bool defaulted = d != defaulted_.end() && mine && d->second == mine;
        if (!mine)
            current->remove(key);
        else if (!(defaulted && current->contains(key)))
            current->set(key, mine->deepCopy());
    }
    // 3. written whole through a temporary file
    if (!plist::writeFile(path, *current, plist::Format::Xml, &why)) return fail(why);
    base_ = current;
    replaceContents(*current);
    defaulted_.clear();
    stamp_ = fileStamp();
    logDebug("save setting file");
    return true;
}

std::vector<std::string> Settings::takeChangesFromFile() {
    std::vector<std::string> changed;
    if (!settings_) return changed;
    const std::string stamp = fileStamp();
    if (stamp == stamp_ || stamp.empty()) return changed;
    stamp_ = stamp;
    std::string why;
    DictionaryPtr stored = readStored(&why);
    if (!stored) {
        // Damaged under our feet: keep what memory holds, save nothing over it.
        if (loadProblem_.empty())
            log("settings file %s cannot be read any more, leaving it as it is: %s",
                filePath().c_str(), why.c_str());
        loadProblem_ = why;
        return changed;
    }
    if (!loadProblem_.empty()) saveProblem_.clear();  // refused only because it was unreadable
    loadProblem_.clear();
    // The file's value wins for keys it changed; this store's other changes stay.
    DictionaryPtr merged = asDictionary(stored->deepCopy());
    for (const std::string& key : changedKeys()) {
        if (!sameValue(stored->get(key), base_->get(key))) continue;
        const ObjectPtr mine = settings_->get(key);
        const auto d = defaulted_.find(key);
        const bool defaulted = d != defaulted_.end() && mine && d->second == mine;
        if (!mine)
            merged->remove(key);
        else if (!(defaulted && stored->contains(key)))
            merged->set(key, mine);
    }
    for (const auto& [key, value] : merged->entries())
        if (!sameValue(value, settings_->get(key))) changed.push_back(key);
    for (const auto& [key, value] : settings_->entries())
        if (!merged->contains(key)) changed.push_back(key);
    // Defaults still standing keep their objects, so they stay defaults.
    std::map<std::string, ObjectPtr> stillDefaulted;
    for (const auto& [key, object] : defaulted_)
        if (merged->get(key) == object) stillDefaulted[key] = object;
    base_ = stored;
    settings_->clear();
    for (const auto& [key, value] : merged->entries()) settings_->set(key, value);
    defaulted_ = std::move(stillDefaulted);
    return changed;
}

ObjectPtr Settings::readable(const char* key, bool wantString, const ObjectPtr& fallback) {
    if (!settings_) return fallback;
    ObjectPtr v = settings_->get(key);
    if (!v) {
        // The default enters memory, not the file (it is written at the next
        // save only where the file still has no value).
        settings_->set(key, fallback);
        defaulted_[key] = fallback;
        return fallback;
    }
    // A value of the wrong kind cannot be read: the default stands in for it.
    const bool usable = wantString ? v->isString() : v->isNumber();
    return usable ? v : fallback;
}

void Settings::setValue(const char* key, ObjectPtr value) {
    if (!settings_) return;
    defaulted_.erase(key);
    settings_->set(key, std::move(value));
}

float Settings::getRP() {
    return readable(kReferencePitch, false, makeReal(440.0f))->floatValue();
}

void Settings::setRP(float referencePitch) {
    setValue(kReferencePitch, makeReal(referencePitch));
}

int32_t Settings::getPaletteNote() {
    return readable(kPaletteNote, false, makeInteger(48))->intValue();
}

void Settings::setPaletteNote(int32_t note) {
    setValue(kPaletteNote, makeInteger(note));
}

int32_t Settings::getChromaticNote() {
    return readable(kChromaticNote, false, makeInteger(48))->intValue();
}

void Settings::setChromaticNote(int32_t note) {
    setValue(kChromaticNote, makeInteger(note));
}

int32_t Settings::getNoteIntervalShift() {
    return readable(kNoteIntervalShift, false, makeInteger(12))->intValue();
}

void Settings::setNoteIntervalShift(int32_t shift) {
    setValue(kNoteIntervalShift, makeInteger(shift));
}

int32_t Settings::getNoteOption() {
    return readable(kNoteOption, false, makeInteger(0))->intValue();
}

void Settings::setNoteOption(int32_t option) {
    setValue(kNoteOption, makeInteger(option));
}

bool Settings::getShowHelp() {
    return readable(kShowHelp, false, makeBoolean(true))->boolValue();
}

void Settings::setShowHelp(bool show) {
    setValue(kShowHelp, makeBoolean(show));
}

std::string Settings::getPreset() {
    return readable(kDefaultPreset, true, makeString(kDefaultPresetName))->stringValue();
}

void Settings::setPreset(const std::string& name) {
    setValue(kDefaultPreset, makeString(name));
}

bool Settings::getInputBoost() {
    return readable(kInputBoost, false, makeBoolean(false))->boolValue();
}

void Settings::setInputBoost(bool boost) {
    setValue(kInputBoost, makeBoolean(boost));
}

}  // namespace krt
