// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Property-list input and output of the object model through libplist, XML and
// binary. Readers accept either format and never crash on malformed input.

#include <plist/plist.h>

#include <string>
#include <vector>

#include "platform/Object.h"

namespace krt::plist {

enum class Format { Xml, Binary };

// Parses XML or binary property-list bytes; null with `error` set on failure.
ObjectPtr fromBytes(const void* data, size_t length, std::string* error = nullptr);
// Reads a property-list file; null with `error` set when it cannot be read or parsed.
ObjectPtr readFile(const std::string& path, std::string* error = nullptr);
std::vector<uint8_t> toBytes(const Object& object, Format format);
// Writes atomically (temporary file in the same folder, then rename).
bool writeFile(const std::string& path, const Object& object, Format format,
               std::string* error = nullptr);

// Conversions to and from libplist nodes. A UID node becomes the dictionary
// {"CF$UID": n}, as in the XML form of keyed archives. The caller frees the
// node returned by toNode with plist_free.
plist_t toNode(const Object& object);
ObjectPtr fromNode(plist_t node, std::string* error = nullptr);

// Parses bytes into a libplist node (null on failure); the caller frees it.
plist_t parseNode(const void* data, size_t length, std::string* error = nullptr);

// The deepest nesting of arrays and dictionaries a reader accepts.
constexpr int kMaxNesting = 256;

// Walks the structure of XML or binary property-list bytes without building
// anything and says whether libplist may be given them: false with `error` set
// when arrays and dictionaries nest deeper than kMaxNesting (libplist's parser
// and its free recurse once per level and overflow the stack), when a binary
// list's references form a cycle, or when shared containers would expand into
// more nodes than the file has bytes (libplist copies a container once per
// reference). Bytes it cannot follow are left to libplist to refuse.
bool checkStructure(const void* data, size_t length, std::string* error = nullptr);

}  // namespace krt::plist
