// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "ui/TuningSystemChoice.h"

#include <algorithm>
#include <filesystem>

#include "platform/Log.h"
#include "tuner/ScalaFile.h"
#include "tuner/Settings.h"
#include "tuner/Temperaments.h"

namespace krt::ui {

TuningSystemChoice::TuningSystemChoice(Settings& settings) : settings_(settings) {
    takeStoredSettings();
}

void TuningSystemChoice::takeStoredSettings() {
    std::string temperament = "equal";
    int root = 0;
    bool stretch = false;
    if (const DictionaryPtr& d = settings_.settings()) {
        if (const std::string* t = d->getString(kTemperamentKey)) temperament = *t;
        if (const std::string* r = d->getString(kTemperamentRootKey))
            root = parseTemperamentRoot(*r).value_or(0);
        const ObjectPtr s = d->get(kStretchKey);
        stretch = s && s->kind() == ObjectKind::Boolean && s->boolValue();
    }
    TuningSystem system;
    if (!build(temperament, root, stretch, &system)) {
        krt::log("the stored temperament is unusable (%s); using equal temperament",
                 message_.c_str());
        temperament = "equal";
        build(temperament, root, stretch, &system);
    } else {
        message_.clear();
    }
    root_ = root;
    stretch_ = stretch;
    system_ = std::move(system);
    temperament_ = temperament;
    scalaFile_ = findTemperament(temperament) ? std::string() : temperament;
    show();
    if (onChange_) onChange_(system_);
}

void TuningSystemChoice::setView(TuningSystemRowView* view) {
    view_ = view;
    show();
}

std::vector<std::string> TuningSystemChoice::titles() const {
    std::vector<std::string> titles;
    for (const Temperament& t : builtInTemperaments()) titles.emplace_back(t.title);
    if (!scalaFile_.empty()) titles.push_back(std::filesystem::path(scalaFile_).filename().string());
    titles.emplace_back(kScalaFileTitle);
    return titles;
}

int TuningSystemChoice::selectedIndex() const {
    const auto& builtIns = builtInTemperaments();
    for (size_t i = 0; i < builtIns.size(); ++i)
        if (temperament_ == builtIns[i].name) return static_cast<int>(i);
    return static_cast<int>(builtIns.size());  // the Scala file's entry
}

void TuningSystemChoice::temperamentChosen(int index) {
    const auto& builtIns = builtInTemperaments();
    if (index >= 0 && static_cast<size_t>(index) < builtIns.size()) {
        const std::string name = builtIns[static_cast<size_t>(index)].name;
        if (name == temperament_) return;
        temperament_ = name;
        scalaFile_.clear();
        message_.clear();
        build(temperament_, root_, stretch_, &system_);
        changed();
        return;
    }
    const int last = static_cast<int>(titles().size()) - 1;
    if (index == last) {
        if (view_) view_->chooseScalaFile();
        return;
    }
    show();  // the file in use again, or an index out of range
}

bool TuningSystemChoice::scalaFileChosen(const std::string& path) {
    if (path.empty()) {  // cancelled: the list shows what is in use
        show();
        return false;
    }
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    TuningSystem system;
    if (!build(ec ? path : absolute, root_, stretch_, &system)) {
        krt::log("Scala file refused: %s", message_.c_str());
        show();
        return false;
    }
    message_.clear();
    temperament_ = ec ? path : absolute;
    scalaFile_ = temperament_;
    system_ = std::move(system);
    changed();
    return true;
}

void TuningSystemChoice::rootChosen(int pitchClass) {
    if (pitchClass < 0 || pitchClass > 11 || pitchClass == root_) return;
    TuningSystem system;
    // A scale file that has gone since keeps the system in use.
    if (!build(temperament_, pitchClass, stretch_, &system)) {
        show();
        return;
    }
    root_ = pitchClass;
    system_ = std::move(system);
    changed();
}

void TuningSystemChoice::stretchChanged(bool on) {
    if (on == stretch_) return;
    stretch_ = on;
    system_.setStretch(on);
    changed();
}

bool TuningSystemChoice::build(const std::string& temperament, int root, bool stretch,
                               TuningSystem* out) {
    if (const Temperament* t = findTemperament(temperament)) {
        *out = TuningSystem::fromTemperament(*t, root);
        out->setStretch(stretch);
        return true;
    }
    std::string error;
    const std::optional<ScalaScale> scale = loadScalaScale(temperament, &error);
    if (!scale) {
        message_ = error;
        return false;
    }
    std::optional<TuningSystem> system = TuningSystem::fromScale(*scale, nullptr, root, temperament, &error);
    if (!system) {
        message_ = temperament + ": " + error;
        return false;
    }
    system->setStretch(stretch);
    *out = std::move(*system);
    return true;
}

void TuningSystemChoice::store() {
    const DictionaryPtr& d = settings_.settings();
    if (!d) return;
    d->set(kTemperamentKey, makeString(temperament_));
    d->set(kTemperamentRootKey, makeString(temperamentRootName(root_)));
    d->set(kStretchKey, makeBoolean(stretch_));
}

void TuningSystemChoice::show() {
    if (!view_) return;
    view_->setTemperaments(titles(), selectedIndex());
    view_->setRoot(root_);
    view_->setStretchOn(stretch_);
    view_->setMessage(message_);
}

void TuningSystemChoice::changed() {
    store();
    show();
    if (onChange_) onChange_(system_);
}

}  // namespace krt::ui
