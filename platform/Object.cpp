// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/Object.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/NumberText.h"

namespace krt {

namespace {
const std::string kEmpty;
}

bool Object::isNumber() const {
    const ObjectKind k = kind();
    return k == ObjectKind::Integer || k == ObjectKind::Real || k == ObjectKind::Boolean;
}

const std::string& Object::stringValue() const { return kEmpty; }

// String

int64_t String::integerValue() const { return leadingInteger(value_); }
double String::doubleValue() const { return leadingDouble(value_); }
bool String::boolValue() const {
    // Leading spaces, then Y/y/T/t or a non-zero digit count as true.
    for (char ch : value_) {
        if (ch == ' ' || ch == '\t') continue;
        if (ch == 'Y' || ch == 'y' || ch == 'T' || ch == 't') return true;
        return integerValue() != 0;
    }
    return false;
}
bool String::isEqual(const Object& other) const {
    return other.kind() == ObjectKind::String && other.stringValue() == value_;
}
ObjectPtr String::deepCopy() const { return makeString(value_); }

// Numbers compare by value across their kinds, as number objects do.

namespace {
bool numbersEqual(const Object& a, const Object& b) {
    if (!b.isNumber()) return false;
    if (a.kind() == ObjectKind::Real || b.kind() == ObjectKind::Real)
        return a.doubleValue() == b.doubleValue();
    return a.integerValue() == b.integerValue();
}
}  // namespace

bool Integer::isEqual(const Object& other) const { return numbersEqual(*this, other); }
ObjectPtr Integer::deepCopy() const { return makeInteger(value_); }

std::string Real::description() const { return formatDouble(value_); }
bool Real::isEqual(const Object& other) const { return numbersEqual(*this, other); }
ObjectPtr Real::deepCopy() const { return makeReal(value_); }

bool Boolean::isEqual(const Object& other) const { return numbersEqual(*this, other); }
ObjectPtr Boolean::deepCopy() const { return makeBoolean(value_); }

std::string Data::description() const {
    std::string out = "<";
    char hex[3];
    for (size_t i = 0; i < bytes_.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += ' ';
        std::snprintf(hex, sizeof hex, "%02x", bytes_[i]);
        out += hex;
    }
    return out + ">";
}
bool Data::isEqual(const Object& other) const {
    return other.kind() == ObjectKind::Data && static_cast<const Data&>(other).bytes_ == bytes_;
}
ObjectPtr Data::deepCopy() const { return makeData(bytes_); }

// Array

std::string Array::description() const {
    std::string out = "(";
    for (size_t i = 0; i < items_.size(); ++i) {
        out += i ? ", " : "";
        out += items_[i] ? items_[i]->description() : "null";
    }
    return out + ")";
}
bool Array::isEqual(const Object& other) const {
    if (other.kind() != ObjectKind::Array) return false;
    const auto& o = static_cast<const Array&>(other).items_;
    if (o.size() != items_.size()) return false;
    for (size_t i = 0; i < o.size(); ++i)
        if (!items_[i]->isEqual(*o[i])) return false;
    return true;
}
ObjectPtr Array::deepCopy() const {
    auto copy = makeArray();
    for (const auto& item : items_) copy->add(item->deepCopy());
    return copy;
}
void Array::insert(size_t index, ObjectPtr item) {
    items_.insert(items_.begin() + static_cast<ptrdiff_t>(std::min(index, items_.size())),
                  std::move(item));
}
void Array::removeAt(size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}
ptrdiff_t Array::indexOf(const Object& item) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->isEqual(item)) return static_cast<ptrdiff_t>(i);
    return -1;
}

// Set

std::string Set::description() const {
    std::string out = "{(";
    for (size_t i = 0; i < items_.size(); ++i) {
        out += i ? ", " : "";
        out += items_[i]->description();
    }
    return out + ")}";
}
bool Set::contains(const Object& item) const {
    for (const auto& i : items_)
        if (i->isEqual(item)) return true;
    return false;
}
void Set::add(ObjectPtr item) {
    if (item && !contains(*item)) items_.push_back(std::move(item));
}
bool Set::isEqual(const Object& other) const {
    if (other.kind() != ObjectKind::Set) return false;
    const auto& o = static_cast<const Set&>(other);
    if (o.count() != count()) return false;
    for (const auto& i : items_)
        if (!o.contains(*i)) return false;
    return true;
}
ObjectPtr Set::deepCopy() const {
    auto copy = makeSet();
    for (const auto& i : items_) copy->add(i->deepCopy());
    return copy;
}

// Dictionary

namespace {
constexpr uint64_t kPositionBits = 0xffffffffu;
uint64_t slotValue(uint64_t hash, size_t position) {
    return (hash & ~kPositionBits) | static_cast<uint64_t>(position + 1);
}
}  // namespace

size_t Dictionary::slotFor(std::string_view key, uint64_t hash) const {
    const size_t mask = index_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        const uint64_t slot = index_[i];
        if (slot == 0) return i;
        if ((slot & ~kPositionBits) == (hash & ~kPositionBits) &&
            entries_[(slot & kPositionBits) - 1].first == key)
            return i;
    }
}
ptrdiff_t Dictionary::find(std::string_view key) const {
    if (entries_.size() > kLinearSearchUpTo) {
        const uint64_t slot = index_[slotFor(key, hashOf(key))];
        return slot == 0 ? -1 : static_cast<ptrdiff_t>((slot & kPositionBits) - 1);
    }
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == key) return static_cast<ptrdiff_t>(i);
    return -1;
}
void Dictionary::rebuildIndex() {
    index_.clear();
    if (entries_.size() <= kLinearSearchUpTo) return;
    size_t size = 64;
    while (size < entries_.size() * 2) size *= 2;
    index_.assign(size, 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
        const uint64_t hash = hashOf(entries_[i].first);
        index_[slotFor(entries_[i].first, hash)] = slotValue(hash, i);
    }
}
ObjectPtr Dictionary::get(std::string_view key) const {
    const ptrdiff_t i = find(key);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].second;
}
DictionaryPtr Dictionary::getDictionary(std::string_view key) const { return asDictionary(get(key)); }
ArrayPtr Dictionary::getArray(std::string_view key) const { return asArray(get(key)); }
const std::string* Dictionary::getString(std::string_view key) const {
    const ptrdiff_t i = find(key);
    if (i < 0) return nullptr;
    const auto& v = entries_[static_cast<size_t>(i)].second;
    return v && v->isString() ? &v->stringValue() : nullptr;
}
void Dictionary::set(std::string_view key, ObjectPtr value) {
    if (!value) {
        remove(key);
        return;
    }
    const ptrdiff_t i = find(key);
    if (i >= 0) {
        entries_[static_cast<size_t>(i)].second = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
    if (entries_.size() <= kLinearSearchUpTo) return;
    if (entries_.size() * 2 > index_.size()) {
        rebuildIndex();  // doubles the table: amortised constant time per key
        return;
    }
    const uint64_t hash = hashOf(entries_.back().first);
    index_[slotFor(entries_.back().first, hash)] = slotValue(hash, entries_.size() - 1);
}
void Dictionary::remove(std::string_view key) {
    const ptrdiff_t i = find(key);
    if (i < 0) return;
    entries_.erase(entries_.begin() + i);
    rebuildIndex();
}
void Dictionary::clear() {
    entries_.clear();
    index_.clear();
}
std::vector<std::string> Dictionary::keys() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.first);
    return out;
}
std::string Dictionary::description() const {
    std::string out = "{";
    for (const auto& [k, v] : entries_) out += " " + k + " = " + v->description() + ";";
    return out + " }";
}
bool Dictionary::isEqual(const Object& other) const {
    if (other.kind() != ObjectKind::Dictionary) return false;
    const auto& o = static_cast<const Dictionary&>(other);
    if (o.count() != count()) return false;
    for (const auto& [k, v] : entries_) {
        ObjectPtr ov = o.get(k);
        if (!ov || !v->isEqual(*ov)) return false;
    }
    return true;
}
ObjectPtr Dictionary::deepCopy() const {
    auto copy = makeDictionary();
    copy->entries_.reserve(entries_.size());
    for (const auto& [k, v] : entries_) copy->entries_.emplace_back(k, v->deepCopy());
    copy->index_ = index_;  // same keys at the same positions
    return copy;
}

ObjectPtr makeString(std::string v) { return std::make_shared<String>(std::move(v)); }
ObjectPtr makeInteger(int64_t v) { return std::make_shared<Integer>(v); }
ObjectPtr makeReal(double v) { return std::make_shared<Real>(v); }
ObjectPtr makeBoolean(bool v) { return std::make_shared<Boolean>(v); }
ObjectPtr makeData(std::vector<uint8_t> bytes) { return std::make_shared<Data>(std::move(bytes)); }
DictionaryPtr makeDictionary() { return std::make_shared<Dictionary>(); }
ArrayPtr makeArray(std::vector<ObjectPtr> items) { return std::make_shared<Array>(std::move(items)); }
SetPtr makeSet() { return std::make_shared<Set>(); }

DictionaryPtr asDictionary(const ObjectPtr& o) {
    return o && o->kind() == ObjectKind::Dictionary ? std::static_pointer_cast<Dictionary>(o) : nullptr;
}
ArrayPtr asArray(const ObjectPtr& o) {
    return o && o->kind() == ObjectKind::Array ? std::static_pointer_cast<Array>(o) : nullptr;
}
SetPtr asSet(const ObjectPtr& o) {
    return o && o->kind() == ObjectKind::Set ? std::static_pointer_cast<Set>(o) : nullptr;
}

}  // namespace krt
