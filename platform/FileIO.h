// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// Whole-file reads and safe output files (CT/OFF).

#include <cstdint>
#include <string>
#include <vector>

namespace krt {

// Reads the whole file; false with `error` ("<path>: <reason>") on failure.
bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes through a temporary file in the same folder, flushed, then renamed over
// the target, so the target is either the old or the new content, never a mix.
// A character device or FIFO is written directly (see OutputFile).
bool writeFileAtomically(const std::string& path, const void* data, size_t length,
                         std::string* error);

// An output file written piece by piece.
//
// A regular file (or a new name) is written to a temporary file beside it and
// renamed over the target by commit(), so the target only ever holds its old
// content or the complete new one; a symbolic link keeps pointing at the file
// it names, which is the one replaced. A character device (/dev/null, a
// terminal) or a FIFO is opened and written in place: renaming over it would
// replace the device node or starve the FIFO's reader. Block devices, folders
// and sockets are refused.
//
// While a temporary file exists its name is registered for removal if the
// program is stopped by SIGINT, SIGTERM or SIGHUP with their default action;
// SIGXFSZ is ignored, so a write beyond the file-size limit fails with EFBIG
// and is reported instead of killing the program.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path, std::string* error);
    // Appends bytes; false (with error()) once any write has failed.
    bool write(const void* data, size_t length);
    // Writes at a position from the start; only when seekable().
    bool writeAt(uint64_t offset, const void* data, size_t length);
    // Flushes, closes and (for a regular file) renames into place.
    bool commit(std::string* error);
    // Closes and removes the temporary file; the target stays as it was.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    // False for devices and FIFOs, which are written front to back only.
    bool seekable() const { return seekable_; }
    uint64_t bytesWritten() const { return written_; }
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& reason);

    int fd_ = -1;
    bool seekable_ = false;
    bool direct_ = false;  // device or FIFO written in place
    int slot_ = -1;        // registration of the temporary name
    uint64_t written_ = 0;
    std::string path_;     // as given, for messages
    std::string target_;   // the file renamed over (a link's target)
    std::string temp_;
    std::string error_;
};

// The temporary name used for `target`: "<name>.tmp-XXXXXX" beside it, with
// the name shortened (at a character boundary) so the last path component
// stays within 255 bytes.
std::string temporaryNameFor(const std::string& target);

// Removes the temporary files of every open OutputFile. Async-signal-safe: a
// signal handler that ends the program itself calls this first.
void removePendingOutputFiles();

}  // namespace krt
