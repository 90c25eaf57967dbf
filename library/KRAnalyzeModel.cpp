// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "library/KRAnalyzeModel.h"

#include <cmath>
#include <functional>

#include "platform/KeyedArchive.h"

using krt::KeyedDecoder;
using krt::KeyedEncoder;
using krt::KeyedUid;
using krt::KeyedUnarchiver;

// ---------------------------------------------------------------------------
// Creation and growth

KRAnalyzePlayInstruction::KRAnalyzePlayInstruction(std::string fileName, std::string folderName,
                                                   int32_t noteId, int32_t noteVelocity,
                                                   int32_t cacheId, int32_t preloadId,
                                                   int32_t noteStartFrame, int32_t noteEndFrame,
                                                   int32_t loopStart, int32_t loopEnd,
                                                   float pitchShift)
    : noteId_(noteId),
      noteVelocity_(noteVelocity),
      cacheId_(cacheId),
      preloadId_(preloadId),
      noteStartFrame_(noteStartFrame),
      noteEndFrame_(noteEndFrame),
      pitchShiftStride_(pitchShift),
      loopStartFrame_(loopStart),
      loopEndFrame_(loopEnd),
      fileName_(std::move(fileName)),
      folderName_(std::move(folderName)) {}

KRAnalyzePlayInstruction KRAnalyzePlayInstruction::generatePlayInstructionWithDifferent(
    int32_t different) const {
    KRAnalyzePlayInstruction copy = *this;
    copy.noteId_ = noteId_ + different;
    // Single precision on purpose: the player's stride is a float and +12 must give exactly 2.
    const float exponent = static_cast<float>(different) * (1.0f / 12.0f);
    copy.pitchShiftStride_ = std::exp2f(exponent);
    return copy;
}

void KRAnalyzePlayVelocity::addPlayInstruction(KRAnalyzePlayInstruction instruction) {
    listPlayInstruction_.push_back(std::move(instruction));
}

KRAnalyzePlayVelocity KRAnalyzePlayVelocity::generateNewVelocityWithDifferent(
    int32_t different) const {
    KRAnalyzePlayVelocity copy(velocityNumber_);
    copy.listPlayInstruction_.reserve(listPlayInstruction_.size());
    for (const auto& instruction : listPlayInstruction_)
        copy.listPlayInstruction_.push_back(
            instruction.generatePlayInstructionWithDifferent(different));
    return copy;
}

void KRAnalyzeNoteDes::addPlayInstruction(KRAnalyzePlayInstruction instruction) {
    const int32_t velocity = instruction.noteVelocity();
    auto it = listVelocity_.find(velocity);
    if (it == listVelocity_.end())
        it = listVelocity_.emplace(velocity, KRAnalyzePlayVelocity(velocity)).first;
    it->second.addPlayInstruction(std::move(instruction));
}

KRAnalyzeNoteDes KRAnalyzeNoteDes::generateNewNoteDesWithDifferent(int32_t different) const {
    KRAnalyzeNoteDes copy(startNote_ + different, endNote_ + different);
    for (const auto& [velocity, layer] : listVelocity_)
        copy.listVelocity_.emplace(velocity, layer.generateNewVelocityWithDifferent(different));
    return copy;
}

KRAnalyzeResult::KRAnalyzeResult(const std::vector<std::string>& categoryNames, int32_t fromMidi,
                                 int32_t toMidi)
    : totalCategory_(static_cast<int32_t>(categoryNames.size())),
      mapFromMidiNote_(fromMidi),
      mapToMidiNote_(toMidi) {
    listCategories_.reserve(categoryNames.size());
    for (size_t i = 0; i < categoryNames.size(); ++i) {
        KRAnalyzeCategory category;
        category.setCategoryIndex(static_cast<int32_t>(i));
        category.setCategoryName(categoryNames[i]);
        category.setMapFromMidiNote(fromMidi);
        category.setMapToMidiNote(toMidi);
        listCategories_.push_back(std::move(category));
    }
}

void KRAnalyzeResult::generateSummaryData() {
    preloadSlotDic_.clear();
    auto addNote = [this](const KRAnalyzeNoteDes& note) {
        for (const auto& [velocity, layer] : note.listVelocity())
            for (const auto& instruction : layer.listPlayInstruction())
                preloadSlotDic_[instruction.cacheId()].insert(instruction.preloadId());
    };
    for (const auto& category : listCategories_) {
        for (const auto& [note, des] : category.single()) addNote(des);
        for (const auto& direction : category.transition())
            for (const auto& [interval, notes] : direction)
                for (const auto& [note, des] : notes) addNote(des);
    }
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

template <typename Map, typename EncodeValue>
KeyedUid encodeIntMap(krt::KeyedArchiver& archiver, const Map& map, EncodeValue encodeValue) {
    std::vector<KeyedUid> keys, objects;
    keys.reserve(map.size());
    objects.reserve(map.size());
    for (const auto& [key, value] : map) {
        keys.push_back(archiver.encodeInteger(key));
        objects.push_back(encodeValue(value));
    }
    return archiver.encodeDictionary(keys, objects);
}

template <typename Record>
KeyedUid encodeRecord(krt::KeyedArchiver& archiver, const char* className, const Record& record) {
    return archiver.encodeRecord(className,
                                 [&record](KeyedEncoder& coder) { record.encodeWithCoder(coder); });
}

}  // namespace

void KRAnalyzePlayInstruction::encodeWithCoder(KeyedEncoder& coder) const {
    coder.encodeInt32(noteId_, "noteId");
    coder.encodeInt32(noteVelocity_, "noteVelocity");
    coder.encodeInt32(cacheId_, "cacheId");
    coder.encodeInt32(preloadId_, "preloadId");
    coder.encodeInt32(noteStartFrame_, "noteStartFrame");
    coder.encodeInt32(noteEndFrame_, "noteEndFrame");
    coder.encodeFloat(pitchShiftStride_, "pitchShiftStride");
    coder.encodeInt32(loopStartFrame_, "loopStartFrame");
    coder.encodeInt32(loopEndFrame_, "loopEndFrame");
    coder.encodeString(fileName_, "fileName");
    coder.encodeString(folderName_, "folderName");
}

void KRAnalyzePlayVelocity::encodeWithCoder(KeyedEncoder& coder) const {
    coder.encodeInt32(velocityNumber_, "velocityNumber");
    auto& archiver = coder.archiver();
    std::vector<KeyedUid> items;
    items.reserve(listPlayInstruction_.size());
    for (const auto& instruction : listPlayInstruction_)
        items.push_back(encodeRecord(archiver, "KRAnalyzePlayInstruction", instruction));
    coder.encodeObject(archiver.encodeArray(items), "listPlayInstruction");
}

void KRAnalyzeNoteDes::encodeWithCoder(KeyedEncoder& coder) const {
    auto& archiver = coder.archiver();
    coder.encodeObject(encodeIntMap(archiver, listVelocity_,
                                    [&](const KRAnalyzePlayVelocity& layer) {
                                        return encodeRecord(archiver, "KRAnalyzePlayVelocity",
                                                            layer);
                                    }),
                       "listVelocity");
    coder.encodeBool(isTransition_, "isTransition");
    coder.encodeInt32(startNote_, "startNote");
    coder.encodeInt32(endNote_, "endNote");
}

void KRAnalyzeCategory::encodeWithCoder(KeyedEncoder& coder) const {
    auto& archiver = coder.archiver();
    auto encodeNotes = [&](const KRAnalyzeNoteMap& notes) {
        return encodeIntMap(archiver, notes, [&](const KRAnalyzeNoteDes& des) {
            return encodeRecord(archiver, "KRAnalyzeNoteDes", des);
        });
    };
    coder.encodeString(categoryName_, "categoryName");
    coder.encodeInt32(categoryIndex_, "categoryIndex");
    coder.encodeObject(encodeNotes(single_), "single");
    std::vector<KeyedUid> directions;
    for (const auto& direction : transition_)
        directions.push_back(encodeIntMap(archiver, direction, encodeNotes));
    coder.encodeObject(archiver.encodeArray(directions), "transition");
    coder.encodeInt32(mapFromMidiNote_, "mapFromMidiNote");
    coder.encodeInt32(mapToMidiNote_, "mapToMidiNote");
    coder.encodeInt32(maxLegatoRange_, "maxLegatoRange");
}

void KRAnalyzeResult::encodeWithCoder(KeyedEncoder& coder) const {
    auto& archiver = coder.archiver();
    std::vector<KeyedUid> categories;
    for (const auto& category : listCategories_)
        categories.push_back(encodeRecord(archiver, "KRAnalyzeCategory", category));
    coder.encodeObject(archiver.encodeArray(categories), "listCategories");
    coder.encodeInt32(totalCategory_, "totalCategory");
    coder.encodeInt32(mapFromMidiNote_, "mapFromMidiNote");
    coder.encodeInt32(mapToMidiNote_, "mapToMidiNote");
    coder.encodeInt32(totalSlot_, "totalSlot");
    coder.encodeInt32(maxLegatoRange_, "maxLegatoRange");
    coder.encodeObject(encodeIntMap(archiver, preloadSlotDic_,
                                    [&](const std::set<int32_t>& ids) {
                                        std::vector<KeyedUid> members;
                                        for (int32_t id : ids)
                                            members.push_back(archiver.encodeInteger(id));
                                        return archiver.encodeSet(members);
                                    }),
                       "preloadSlotDic");
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// Decodes an object-valued key holding a dictionary from 32-bit integers to values
// read by `decodeValue(uid, where)`. An absent key or "$null" is an empty dictionary.
template <typename Value>
bool decodeIntMap(KeyedDecoder& coder, std::optional<KeyedUid> uid, const std::string& where,
                  std::map<int32_t, Value>* out,
                  const std::function<bool(KeyedUid, const std::string&, Value*)>& decodeValue) {
    out->clear();
    if (!uid) return !coder.failed();
    auto& u = coder.unarchiver();
    auto entries = u.dictionaryAt(*uid, where);
    if (!entries) return false;
    for (const auto& [keyUid, valueUid] : *entries) {
        auto key = u.int32At(keyUid, where + " key");
        if (!key) return false;
        Value value{};
        if (!decodeValue(valueUid, where + "[" + std::to_string(*key) + "]", &value)) return false;
        (*out)[*key] = std::move(value);
    }
    return !coder.failed();
}

template <typename Record>
bool decodeRecordAt(KeyedUnarchiver& u, KeyedUid uid, const char* className,
                    const std::string& where, Record* out) {
    return u.decodeRecord(
        uid, className, [out](KeyedDecoder& coder) { return out->initWithCoder(coder); }, where);
}

bool decodeNoteMap(KeyedDecoder& coder, std::optional<KeyedUid> uid, const std::string& where,
                   KRAnalyzeNoteMap* out) {
    auto& u = coder.unarchiver();
    return decodeIntMap<KRAnalyzeNoteDes>(
        coder, uid, where, out, [&u](KeyedUid v, const std::string& w, KRAnalyzeNoteDes* des) {
            return decodeRecordAt(u, v, "KRAnalyzeNoteDes", w, des);
        });
}

}  // namespace

bool KRAnalyzePlayInstruction::initWithCoder(KeyedDecoder& coder) {
    noteId_ = coder.decodeInt32("noteId");
    noteVelocity_ = coder.decodeInt32("noteVelocity");
    cacheId_ = coder.decodeInt32("cacheId");
    preloadId_ = coder.decodeInt32("preloadId");
    noteStartFrame_ = coder.decodeInt32("noteStartFrame");
    noteEndFrame_ = coder.decodeInt32("noteEndFrame");
    pitchShiftStride_ = coder.decodeFloat("pitchShiftStride");
    loopStartFrame_ = coder.decodeInt32("loopStartFrame");
    loopEndFrame_ = coder.decodeInt32("loopEndFrame");
    fileName_ = coder.decodeString("fileName").value_or("");
    folderName_ = coder.decodeString("folderName").value_or("");
    return !coder.failed();
}

bool KRAnalyzePlayVelocity::initWithCoder(KeyedDecoder& coder) {
    velocityNumber_ = coder.decodeInt32("velocityNumber");
    listPlayInstruction_.clear();
    auto uid = coder.decodeObject("listPlayInstruction");
    if (!uid) return !coder.failed();
    auto& u = coder.unarchiver();
    const std::string where = coder.where("listPlayInstruction");
    auto items = u.arrayAt(*uid, where);
    if (!items) return false;
    listPlayInstruction_.resize(items->size());
    for (size_t i = 0; i < items->size(); ++i)
        if (!decodeRecordAt(u, (*items)[i], "KRAnalyzePlayInstruction",
                            where + "[" + std::to_string(i) + "]", &listPlayInstruction_[i]))
            return false;
    return !coder.failed();
}

bool KRAnalyzeNoteDes::initWithCoder(KeyedDecoder& coder) {
    auto& u = coder.unarchiver();
    if (!decodeIntMap<KRAnalyzePlayVelocity>(
            coder, coder.decodeObject("listVelocity"), coder.where("listVelocity"), &listVelocity_,
            [&u](KeyedUid v, const std::string& w, KRAnalyzePlayVelocity* layer) {
                return decodeRecordAt(u, v, "KRAnalyzePlayVelocity", w, layer);
            }))
        return false;
    isTransition_ = coder.decodeBool("isTransition");
    startNote_ = coder.decodeInt32("startNote");
    endNote_ = coder.decodeInt32("endNote");
    return !coder.failed();
}

bool KRAnalyzeCategory::initWithCoder(KeyedDecoder& coder) {
    auto& u = coder.unarchiver();
    categoryName_ = coder.decodeString("categoryName").value_or("");
    categoryIndex_ = coder.decodeInt32("categoryIndex");
    if (!decodeNoteMap(coder, coder.decodeObject("single"), coder.where("single"), &single_))
        return false;
    transition_ = {};
    if (auto uid = coder.decodeObject("transition")) {
        const std::string where = coder.where("transition");
        auto directions = u.arrayAt(*uid, where);
        if (!directions) return false;
        if (directions->size() != 2)
            return u.fail(where + ": expected 2 directions (up, down), found " +
                          std::to_string(directions->size()));
        for (size_t d = 0; d < 2; ++d) {
            const std::string w = where + "[" + std::to_string(d) + "]";
            if (!decodeIntMap<KRAnalyzeNoteMap>(
                    coder, (*directions)[d], w, &transition_[d],
                    [&coder](KeyedUid v, const std::string& wi, KRAnalyzeNoteMap* notes) {
                        return decodeNoteMap(coder, v, wi, notes);
                    }))
                return false;
        }
    }
    mapFromMidiNote_ = coder.decodeInt32("mapFromMidiNote");
    mapToMidiNote_ = coder.decodeInt32("mapToMidiNote");
    maxLegatoRange_ = coder.decodeInt32("maxLegatoRange");
    return !coder.failed();
}

bool KRAnalyzeResult::initWithCoder(KeyedDecoder& coder) {
    auto& u = coder.unarchiver();
    listCategories_.clear();
    if (auto uid = coder.decodeObject("listCategories")) {
        const std::string where = coder.where("listCategories");
        auto items = u.arrayAt(*uid, where);
        if (!items) return false;
        if (items->size() > static_cast<size_t>(krt::kAnalyzeMaxCategories))
            return u.fail(where + ": " + std::to_string(items->size()) + " categories (at most " +
                          std::to_string(krt::kAnalyzeMaxCategories) + ")");
        listCategories_.resize(items->size());
        for (size_t i = 0; i < items->size(); ++i)
            if (!decodeRecordAt(u, (*items)[i], "KRAnalyzeCategory",
                                where + "[" + std::to_string(i) + "]", &listCategories_[i]))
                return false;
    }
    totalCategory_ = coder.decodeInt32("totalCategory");
    mapFromMidiNote_ = coder.decodeInt32("mapFromMidiNote");
    mapToMidiNote_ = coder.decodeInt32("mapToMidiNote");
    totalSlot_ = coder.decodeInt32("totalSlot");
    maxLegatoRange_ = coder.decodeInt32("maxLegatoRange");
    if (!decodeIntMap<std::set<int32_t>>(
            coder, coder.decodeObject("preloadSlotDic"), coder.where("preloadSlotDic"),
            &preloadSlotDic_, [&u](KeyedUid v, const std::string& w, std::set<int32_t>* ids) {
                auto members = u.setAt(v, w);
                if (!members) return false;
                for (KeyedUid m : *members) {
                    auto id = u.int32At(m, w + " member");
                    if (!id) return false;
                    ids->insert(*id);
                }
                return true;
            }))
        return false;
    rootName_.clear();
    return !coder.failed();
}

// ---------------------------------------------------------------------------
// Archive files

namespace krt {

std::vector<uint8_t> archiveAnalyzeResult(const KRAnalyzeResult& result) {
    KeyedArchiver archiver;
    const KeyedUid root = archiver.encodeRecord(
        "KRAnalyzeResult", [&result](KeyedEncoder& coder) { result.encodeWithCoder(coder); });
    return archiver.archivedData(root);
}

namespace {

bool checkRange(const std::string& what, int32_t from, int32_t to, std::string* why) {
    if (from < 0 || to < from || to > kAnalyzeMaxNote) {
        *why = what + ": note range " + std::to_string(from) + " to " + std::to_string(to) +
               " is not within 0 to " + std::to_string(kAnalyzeMaxNote);
        return false;
    }
    return true;
}

bool checkLegato(const std::string& what, int32_t range, std::string* why) {
    if (range < 0 || range >= kAnalyzeMaxNote) {
        *why = what + ": legato range " + std::to_string(range) + " is not within 0 to " +
               std::to_string(kAnalyzeMaxNote - 1);
        return false;
    }
    return true;
}

bool safeRelativePath(const std::string& path, bool allowSlash) {
    if (path.empty()) return true;
    if (path.front() == '/') return false;
    if (!allowSlash && path.find('/') != std::string::npos) return false;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t slash = path.find('/', start);
        const std::string part =
            path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") return false;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return true;
}

bool checkInstruction(const KRAnalyzeResult& r, const KRAnalyzePlayInstruction& ins,
                      const std::string& where, std::string* why) {
    auto bad = [&](const std::string& text) {
        *why = where + ": " + text;
        return false;
    };
    if (ins.cacheId() < 0 || ins.cacheId() >= r.totalSlot())
        return bad("cache slot " + std::to_string(ins.cacheId()) + " outside 0 to totalSlot " +
                   std::to_string(r.totalSlot()));
    if (ins.preloadId() < 0) return bad("negative preload id");
    if (ins.noteStartFrame() < 0 || ins.noteEndFrame() < ins.noteStartFrame())
        return bad("region " + std::to_string(ins.noteStartFrame()) + " to " +
                   std::to_string(ins.noteEndFrame()) + " is not a valid frame range");
    if (ins.loopStartFrame() < 0 || ins.loopEndFrame() < 0) return bad("negative loop frame");
    if (!std::isfinite(ins.pitchShiftStride()) || ins.pitchShiftStride() <= 0.0f ||
        ins.pitchShiftStride() > 2048.0f)
        return bad("pitch-shift stride is not a usable playback rate");
    if (!safeRelativePath(ins.fileName(), false) || !safeRelativePath(ins.folderName(), true) ||
        ins.fileName().find('\0') != std::string::npos)
        return bad("sample path \"" + ins.folderName() + "/" + ins.fileName() +
                   "\" leaves the sample folder");
    return true;
}

bool checkNote(const KRAnalyzeResult& r, const KRAnalyzeNoteDes& des, const std::string& where,
               std::string* why) {
    for (const auto& [velocity, layer] : des.listVelocity()) {
        size_t i = 0;
        for (const auto& ins : layer.listPlayInstruction())
            if (!checkInstruction(r, ins,
                                  where + ".listVelocity[" + std::to_string(velocity) + "][" +
                                      std::to_string(i++) + "]",
                                  why))
                return false;
    }
    return true;
}

// Values the player sizes its tables and indexes its slots with.
bool checkResult(const KRAnalyzeResult& r, std::string* why) {
    if (r.totalCategory() != static_cast<int32_t>(r.listCategories().size())) {
        *why = "KRAnalyzeResult.totalCategory " + std::to_string(r.totalCategory()) +
               " does not match its " + std::to_string(r.listCategories().size()) + " categories";
        return false;
    }
    if (!checkRange("KRAnalyzeResult", r.mapFromMidiNote(), r.mapToMidiNote(), why)) return false;
    if (!checkLegato("KRAnalyzeResult", r.maxLegatoRange(), why)) return false;
    if (r.totalSlot() < 0 || r.totalSlot() > kAnalyzeMaxSlots) {
        *why = "KRAnalyzeResult.totalSlot " + std::to_string(r.totalSlot()) +
               " is not within 0 to " + std::to_string(kAnalyzeMaxSlots);
        return false;
    }
    const int64_t descriptors = static_cast<int64_t>(r.totalCategory()) *
                                (1 + 2 * static_cast<int64_t>(r.maxLegatoRange())) *
                                (r.mapToMidiNote() - r.mapFromMidiNote());
    if (descriptors > (int64_t{1} << 18)) {
        *why = "KRAnalyzeResult: " + std::to_string(r.totalCategory()) +
               " categories with legato " + "range " + std::to_string(r.maxLegatoRange()) +
               " make tables too large";
        return false;
    }
    size_t preloads = 0;
    for (const auto& [slot, ids] : r.preloadSlotDic()) {
        if (slot < 0 || slot >= r.totalSlot()) {
            *why = "KRAnalyzeResult.preloadSlotDic: cache slot " + std::to_string(slot) +
                   " outside 0 to totalSlot " + std::to_string(r.totalSlot());
            return false;
        }
        for (int32_t id : ids)
            if (id < 0) {
                *why = "KRAnalyzeResult.preloadSlotDic: negative preload id";
                return false;
            }
        preloads += ids.size();
    }
    if (preloads > static_cast<size_t>(kAnalyzeMaxSlots)) {
        *why = "KRAnalyzeResult.preloadSlotDic: too many preload regions";
        return false;
    }
    for (size_t c = 0; c < r.listCategories().size(); ++c) {
        const auto& cat = r.listCategories()[c];
        const std::string where = "KRAnalyzeResult.listCategories[" + std::to_string(c) + "]";
        if (!checkRange(where, cat.mapFromMidiNote(), cat.mapToMidiNote(), why)) return false;
        if (!checkLegato(where, cat.maxLegatoRange(), why)) return false;
        for (const auto& [note, des] : cat.single())
            if (!checkNote(r, des, where + ".single[" + std::to_string(note) + "]", why))
                return false;
        for (size_t d = 0; d < 2; ++d)
            for (const auto& [interval, notes] : cat.transition()[d])
                for (const auto& [note, des] : notes)
                    if (!checkNote(r, des,
                                   where + ".transition[" + std::to_string(d) + "][" +
                                       std::to_string(interval) + "][" + std::to_string(note) + "]",
                                   why))
                        return false;
    }
    return true;
}

}  // namespace

bool unarchiveAnalyzeResult(const void* data, size_t length, KRAnalyzeResult* result,
                            std::string* error) {
    auto setError = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    KeyedUnarchiver u;
    if (!u.load(data, length)) return setError(u.error());
    KRAnalyzeResult decoded;
    if (!u.decodeRecord(
            u.root(), "KRAnalyzeResult",
            [&decoded](KeyedDecoder& coder) { return decoded.initWithCoder(coder); }, "root"))
        return setError(u.error());
    std::string why;
    if (!checkResult(decoded, &why)) return setError(why);
    *result = std::move(decoded);
    return true;
}

}  // namespace krt
