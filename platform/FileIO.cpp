// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
#include "platform/FileIO.h"

#include <fcntl.h>
#include <pthread.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace krt {

namespace {

void setError(std::string* error, const std::string& path, const char* what) {
    if (error) *error = path + ": " + what;
}

// Temporary names of open output files, removed when a signal ends the
// program. A slot is 0 free, 1 being filled, 2 holding a name.
constexpr int kSlots = 16;
struct PendingSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
PendingSlot g_pending[kSlots];

int registerPending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!g_pending[i].state.compare_exchange_strong(expected, 1)) continue;
        std::memcpy(g_pending[i].path, path.c_str(), path.size() + 1);
        g_pending[i].state.store(2);
        return i;
    }
    return -1;
}

void unregisterPending(int slot) {
    if (slot >= 0) g_pending[slot].state.store(0);
}

void removeAndReraise(int sig) {
    removePendingOutputFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Installs the cleanup for signals whose action is still the default; a
// program that handles them itself decides how it ends.
void watchSignals() {
    // Checked at every open: a forked child may have put the default back.
    struct sigaction fileSize {};
    if (sigaction(SIGXFSZ, nullptr, &fileSize) == 0 && fileSize.sa_handler == SIG_DFL &&
        !(fileSize.sa_flags & SA_SIGINFO))
        ::signal(SIGXFSZ, SIG_IGN);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) != 0) continue;
        if (current.sa_handler != SIG_DFL || (current.sa_flags & SA_SIGINFO)) continue;
        struct sigaction action {};
        action.sa_handler = removeAndReraise;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

// Where a dangling symbolic link points (following a chain of them): the file
// to create, so the link keeps its place as editors keep it. `path` itself
// when it is not a link.
std::string danglingLinkTarget(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat link {};
        if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) return current;
        target[n] = '\0';
        const size_t slash = current.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            current = target;
        else
            current = current.substr(0, slash + 1) + target;
    }
    return current;
}

mode_t creationMode() {
    static const mode_t mode = [] {
        const mode_t mask = ::umask(022);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

void removePendingOutputFiles() {
    for (auto& slot : g_pending)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

std::string temporaryNameFor(const std::string& target) {
    constexpr size_t kNameMax = 255;
    static const char kSuffix[] = ".tmp-XXXXXX";
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t room = kNameMax - (sizeof kSuffix - 1);
    if (name.size() > room) {
        size_t cut = room;
        // Never end in the middle of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return folder + name + kSuffix;
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, path, std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, path, S_ISDIR(st.st_mode) ? "is a folder" : "not a regular file");
        close(fd);
        return false;
    }
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, path, std::strerror(errno));
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    close(fd);
    return true;
}

bool writeFileAtomically(const std::string& path, const void* data, size_t length,
                         std::string* error) {
    OutputFile file;
    if (!file.open(path, error)) return false;
    if (!file.write(data, length)) {
        if (error) *error = file.error();
        return false;
    }
    return file.commit(error);
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::fail(const std::string& reason) {
    if (error_.empty()) error_ = path_ + ": " + reason;
    return false;
}

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    path_ = path;
    target_ = path;
    error_.clear();
    written_ = 0;
    direct_ = false;
    seekable_ = false;
    watchSignals();

    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    mode_t mode = creationMode();
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            fail("it is a folder");
        } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd_ < 0) {
                fail(std::strerror(errno));
            } else {
                direct_ = true;
                return true;
            }
        } else if (S_ISBLK(st.st_mode)) {
            fail("it is a block device; refusing to write to it");
        } else if (!S_ISREG(st.st_mode)) {
            fail("it is not a regular file");
        }
        if (!error_.empty()) {
            if (error) *error = error_;
            return false;
        }
        mode = st.st_mode & 07777;
        struct stat link {};
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            if (char* resolved = ::realpath(path.c_str(), nullptr)) {
                target_ = resolved;
                std::free(resolved);
            }
        }
    }
    if (!exists) target_ = danglingLinkTarget(path);
    temp_ = temporaryNameFor(target_);
    // No signal between creating the temporary file and registering its name.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &previous);
    fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ >= 0) slot_ = registerPending(temp_);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
        fail(std::strerror(errno));
        temp_.clear();
        if (error) *error = error_;
        return false;
    }
    ::fchmod(fd_, mode);
    seekable_ = true;
    return true;
}

bool OutputFile::write(const void* data, size_t length) {
    if (fd_ < 0) return fail("not open");
    if (!error_.empty()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        p += n;
        length -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    return true;
}

bool OutputFile::writeAt(uint64_t offset, const void* data, size_t length) {
    if (fd_ < 0) return fail("not open");
    if (!seekable_) return fail("cannot seek");
    if (!error_.empty()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t n = ::pwrite(fd_, p, length, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit(std::string* error) {
    if (fd_ < 0 && error_.empty()) fail("not open");
    if (error_.empty()) {
        if (direct_) {
            if (::close(fd_) != 0 && errno != EINTR) fail(std::strerror(errno));
            fd_ = -1;
        } else {
            if (::fsync(fd_) != 0) fail(std::strerror(errno));
            if (::close(fd_) != 0 && error_.empty()) fail(std::strerror(errno));
            fd_ = -1;
            if (error_.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0)
                fail(std::strerror(errno));
            if (error_.empty()) {
                unregisterPending(slot_);
                slot_ = -1;
                temp_.clear();
            }
        }
    }
    if (!error_.empty()) {
        discard();
        if (error) *error = error_;
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    unregisterPending(slot_);
    slot_ = -1;
}

}  // namespace krt
