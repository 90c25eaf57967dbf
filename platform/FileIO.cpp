#include "platform/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krt {

namespace {
void setError(std::string* error, const std::string& path, const char* what) {
    if (error) *error = path + ": " + what;
}
}  // namespace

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
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(error, path, std::strerror(errno));
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = length;
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, path, std::strerror(errno));
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    fchmod(fd, 0644);
    if (fsync(fd) != 0 || close(fd) != 0) {
        setError(error, path, std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        setError(error, path, std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace krt
