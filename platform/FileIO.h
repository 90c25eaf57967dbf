#pragma once
// Whole-file reads and atomic writes (CT/OFF).

#include <cstdint>
#include <string>
#include <vector>

namespace krt {

// Reads the whole file; false with `error` ("<path>: <reason>") on failure.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);
// Writes through a temporary file in the same folder, flushed, then renamed over
// the target, so the target is either the old or the new content, never a mix.
bool writeFileAtomically(const std::string& path, const void* data, size_t length,
                         std::string* error);

}  // namespace krt
