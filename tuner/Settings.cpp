// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "tuner/Settings.h"

#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Plist.h"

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

}  // namespace

Settings& Settings::sharedSettings() {
    static Settings instance;
    return instance;
}

Settings::Settings() {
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

void Settings::loadSettingsFromFile() {
    // 1. the folder
    directoryPath_ = paths::settingsDirectory();
    createDirectoryIfNecessary(directoryPath_);
    // 2. a fresh installation starts with an empty dictionary on disk
    const std::string path = filePath();
    if (!paths::exists(path)) plist::writeFile(path, *makeDictionary(), plist::Format::Xml);
    // 3. the dictionary
    settings_.reset();
    if (!paths::exists(path)) {
        // Nowhere to keep settings (the folder cannot be made): run on
        // defaults in memory rather than with no settings at all.
        settings_ = makeDictionary();
        return;
    }
    std::string error;
    settings_ = asDictionary(plist::readFile(path, &error));
    if (!settings_)
        log("settings file %s is not a dictionary, running without settings: %s", path.c_str(),
            error.empty() ? "other content" : error.c_str());
}

bool Settings::saveSettingsToFile() {
    // A store without a dictionary leaves whatever the file holds untouched.
    if (!settings_) return false;
    const std::string directory = paths::settingsDirectory();
    createDirectoryIfNecessary(directory);
    const std::string path = settingsFilePath(directory);
    std::string error;
    if (!plist::writeFile(path, *settings_, plist::Format::Xml, &error)) {
        log("cannot save setting file: %s", error.c_str());
        return false;
    }
    logDebug("save setting file");
    return true;
}

ObjectPtr Settings::lookUp(const char* key) {
    return settings_ ? settings_->get(key) : nullptr;
}

float Settings::getRP() {
    if (settings_ && !settings_->contains(kReferencePitch)) setRP(440.0f);
    const ObjectPtr v = lookUp(kReferencePitch);
    return v ? v->floatValue() : 0.0f;
}

void Settings::setRP(float referencePitch) {
    if (settings_) settings_->set(kReferencePitch, makeReal(referencePitch));
}

int32_t Settings::getPaletteNote() {
    if (settings_ && !settings_->contains(kPaletteNote)) setPaletteNote(48);
    const ObjectPtr v = lookUp(kPaletteNote);
    return v ? v->intValue() : 0;
}

void Settings::setPaletteNote(int32_t note) {
    if (settings_) settings_->set(kPaletteNote, makeInteger(note));
}

int32_t Settings::getChromaticNote() {
    if (settings_ && !settings_->contains(kChromaticNote)) setChromaticNote(48);
    const ObjectPtr v = lookUp(kChromaticNote);
    return v ? v->intValue() : 0;
}

void Settings::setChromaticNote(int32_t note) {
    if (settings_) settings_->set(kChromaticNote, makeInteger(note));
}

int32_t Settings::getNoteIntervalShift() {
    if (settings_ && !settings_->contains(kNoteIntervalShift)) setNoteIntervalShift(12);
    const ObjectPtr v = lookUp(kNoteIntervalShift);
    return v ? v->intValue() : 0;
}

void Settings::setNoteIntervalShift(int32_t shift) {
    if (settings_) settings_->set(kNoteIntervalShift, makeInteger(shift));
}

int32_t Settings::getNoteOption() {
    if (settings_ && !settings_->contains(kNoteOption)) setNoteOption(0);
    const ObjectPtr v = lookUp(kNoteOption);
    return v ? v->intValue() : 0;
}

void Settings::setNoteOption(int32_t option) {
    if (settings_) settings_->set(kNoteOption, makeInteger(option));
}

bool Settings::getShowHelp() {
    if (settings_ && !settings_->contains(kShowHelp)) setShowHelp(true);
    const ObjectPtr v = lookUp(kShowHelp);
    return v ? v->boolValue() : false;
}

void Settings::setShowHelp(bool show) {
    if (settings_) settings_->set(kShowHelp, makeBoolean(show));
}

std::string Settings::getPreset() {
    if (settings_ && !settings_->contains(kDefaultPreset)) setPreset("Guitar - Standard tuning");
    const ObjectPtr v = lookUp(kDefaultPreset);
    return v && v->isString() ? v->stringValue() : std::string();
}

void Settings::setPreset(const std::string& name) {
    if (settings_) settings_->set(kDefaultPreset, makeString(name));
}

bool Settings::getInputBoost() {
    if (settings_ && !settings_->contains(kInputBoost)) setInputBoost(false);
    const ObjectPtr v = lookUp(kInputBoost);
    return v ? v->boolValue() : false;
}

void Settings::setInputBoost(bool boost) {
    if (settings_) settings_->set(kInputBoost, makeBoolean(boost));
}

}  // namespace krt
