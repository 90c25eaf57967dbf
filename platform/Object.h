// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// A small reference-counted object model for property-list data: dictionaries,
// arrays, sets, strings, integers, reals, booleans and data. Containers are
// shared by reference: a dictionary changed in place is seen by every holder.
// Scalars are immutable. Not thread-safe (CT).

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krt {

enum class ObjectKind { String, Integer, Real, Boolean, Data, Array, Set, Dictionary };

class Object;
class Dictionary;
class Array;
class Set;
using ObjectPtr = std::shared_ptr<Object>;
using DictionaryPtr = std::shared_ptr<Dictionary>;
using ArrayPtr = std::shared_ptr<Array>;
using SetPtr = std::shared_ptr<Set>;

class Object {
public:
    virtual ~Object() = default;
    virtual ObjectKind kind() const = 0;

    bool isString() const { return kind() == ObjectKind::String; }
    bool isNumber() const;  // integer, real or boolean
    bool isDictionary() const { return kind() == ObjectKind::Dictionary; }
    bool isArray() const { return kind() == ObjectKind::Array; }

    // Number readings in the manner of a number object: integers, reals and
    // booleans convert into each other; strings read their leading number;
    // anything else reads 0 / false.
    virtual int64_t integerValue() const { return 0; }
    virtual double doubleValue() const { return 0.0; }
    float floatValue() const { return static_cast<float>(doubleValue()); }
    int32_t intValue() const { return static_cast<int32_t>(integerValue()); }
    virtual bool boolValue() const { return integerValue() != 0; }
    // The text of a string object; empty for other kinds.
    virtual const std::string& stringValue() const;
    // A description like the platform's: numbers and strings as text.
    virtual std::string description() const = 0;

    // Deep equality (containers compare their elements).
    virtual bool isEqual(const Object& other) const = 0;
    // Deep copy: containers are copied recursively, scalars are shared.
    virtual ObjectPtr deepCopy() const = 0;
};

class String final : public Object {
public:
    explicit String(std::string v) : value_(std::move(v)) {}
    ObjectKind kind() const override { return ObjectKind::String; }
    int64_t integerValue() const override;
    double doubleValue() const override;
    bool boolValue() const override;
    const std::string& stringValue() const override { return value_; }
    std::string description() const override { return value_; }
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

private:
    std::string value_;
};

class Integer final : public Object {
public:
    explicit Integer(int64_t v) : value_(v) {}
    ObjectKind kind() const override { return ObjectKind::Integer; }
    int64_t integerValue() const override { return value_; }
    double doubleValue() const override { return static_cast<double>(value_); }
    std::string description() const override { return std::to_string(value_); }
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

private:
    int64_t value_;
};

class Real final : public Object {
public:
    explicit Real(double v) : value_(v) {}
    ObjectKind kind() const override { return ObjectKind::Real; }
    int64_t integerValue() const override { return static_cast<int64_t>(value_); }
    double doubleValue() const override { return value_; }
    bool boolValue() const override { return value_ != 0.0; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

private:
    double value_;
};

class Boolean final : public Object {
public:
    explicit Boolean(bool v) : value_(v) {}
    ObjectKind kind() const override { return ObjectKind::Boolean; }
    int64_t integerValue() const override { return value_ ? 1 : 0; }
    double doubleValue() const override { return value_ ? 1.0 : 0.0; }
    bool boolValue() const override { return value_; }
    std::string description() const override { return value_ ? "1" : "0"; }
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

private:
    bool value_;
};

class Data final : public Object {
public:
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ObjectKind kind() const override { return ObjectKind::Data; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

private:
    std::vector<uint8_t> bytes_;
};

class Array final : public Object {
public:
    Array() = default;
    explicit Array(std::vector<ObjectPtr> items) : items_(std::move(items)) {}
    ObjectKind kind() const override { return ObjectKind::Array; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

    size_t count() const { return items_.size(); }
    const ObjectPtr& at(size_t i) const { return items_.at(i); }
    void add(ObjectPtr item) { items_.push_back(std::move(item)); }
    void insert(size_t index, ObjectPtr item);
    void removeAt(size_t index);
    void set(size_t index, ObjectPtr item) { items_.at(index) = std::move(item); }
    void clear() { items_.clear(); }
    // Index of the first element equal to `item`, or -1.
    ptrdiff_t indexOf(const Object& item) const;
    bool contains(const Object& item) const { return indexOf(item) >= 0; }
    const std::vector<ObjectPtr>& items() const { return items_; }
    std::vector<ObjectPtr>& items() { return items_; }

private:
    std::vector<ObjectPtr> items_;
};

// An unordered collection of distinct objects (insertion order is kept for output).
class Set final : public Object {
public:
    ObjectKind kind() const override { return ObjectKind::Set; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

    size_t count() const { return items_.size(); }
    bool contains(const Object& item) const;
    void add(ObjectPtr item);  // no effect when an equal object is present
    const std::vector<ObjectPtr>& items() const { return items_; }

private:
    std::vector<ObjectPtr> items_;
};

// String-keyed dictionary; keys keep their insertion order for output.
class Dictionary final : public Object {
public:
    ObjectKind kind() const override { return ObjectKind::Dictionary; }
    std::string description() const override;
    bool isEqual(const Object& other) const override;
    ObjectPtr deepCopy() const override;

    size_t count() const { return entries_.size(); }
    // The object for the key, or null.
    ObjectPtr get(std::string_view key) const;
    DictionaryPtr getDictionary(std::string_view key) const;
    ArrayPtr getArray(std::string_view key) const;
    // The text of a string under the key, or nullptr when absent or not a string.
    const std::string* getString(std::string_view key) const;
    bool contains(std::string_view key) const { return find(key) >= 0; }
    void set(std::string_view key, ObjectPtr value);  // a null value removes the key
    void remove(std::string_view key);
    void clear();
    std::vector<std::string> keys() const;
    const std::vector<std::pair<std::string, ObjectPtr>>& entries() const { return entries_; }

private:
    // Small dictionaries (value records) are searched in order; larger ones
    // keep an open-addressing index of positions (a flat table, at most half
    // full, each slot the upper half of the key's hash and its position + 1),
    // so building one takes linear time and a copy takes the index whole.
    static constexpr size_t kLinearSearchUpTo = 8;
    static uint64_t hashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }
    ptrdiff_t find(std::string_view key) const;
    // The slot that holds the key, or the empty slot where it would go.
    size_t slotFor(std::string_view key, uint64_t hash) const;
    void rebuildIndex();
    std::vector<std::pair<std::string, ObjectPtr>> entries_;
    std::vector<uint64_t> index_;
};

// Factories.
ObjectPtr makeString(std::string v);
ObjectPtr makeInteger(int64_t v);
ObjectPtr makeReal(double v);
ObjectPtr makeBoolean(bool v);
ObjectPtr makeData(std::vector<uint8_t> bytes);
DictionaryPtr makeDictionary();
ArrayPtr makeArray(std::vector<ObjectPtr> items = {});
SetPtr makeSet();

// Typed views of a generic pointer; null when the object is of another kind.
DictionaryPtr asDictionary(const ObjectPtr& o);
ArrayPtr asArray(const ObjectPtr& o);
SetPtr asSet(const ObjectPtr& o);

}  // namespace krt
