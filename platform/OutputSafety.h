// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#pragma once
// The checks every command runs before it writes an output file the user
// named (CT): an output never replaces one of the command's own inputs, never
// lands inside a folder the command is reading, and never replaces a file the
// user may not write (the rename that puts a finished output in place would
// otherwise bypass the file's mode).

#include <string>
#include <vector>

namespace krt {

// Why a command that reads `inputFiles` and the folders `inputFolders` must not
// write `output`, as a sentence that names the paths; empty when it may. The
// output is refused when it is one of the inputs (the same device and inode,
// whatever the names), when it lies inside one of the folders (links
// followed), or when it exists as a file the user may not write.
std::string outputRefusal(const std::string& output, const std::vector<std::string>& inputFiles,
                          const std::vector<std::string>& inputFolders = {});

// True when `path` names something that exists and is not a regular file (a
// device such as /dev/stdout, a FIFO, a socket): numbered names such as
// OUT-0001.png must not be derived from it.
bool isSpecialFile(const std::string& path);

// True when `path` is the file standard output writes to (the same device and
// inode as descriptor 1), as /dev/stdout or /proc/self/fd/1 are.
bool isStandardOutput(const std::string& path);

}  // namespace krt
