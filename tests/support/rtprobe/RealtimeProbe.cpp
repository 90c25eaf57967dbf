// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright (C) 2026 The KRTuner developers
// The interposers of the real-time probe. Each forwards to the C library's
// own function (the __libc_ allocator entry points, else the next definition
// found with dlsym) and counts the call when the calling thread is marked.
// Every forward is looked up once at start-up, so looking it up never
// allocates or locks inside a measured stretch.

#include "tests/support/RealtimeProbe.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KRT_PROBE_INTERPOSE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KRT_PROBE_INTERPOSE 0
#endif
#endif
#ifndef KRT_PROBE_INTERPOSE
#define KRT_PROBE_INTERPOSE 1
#endif

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace krt::rtprobe {

namespace {
thread_local int tMarked = 0;
std::atomic<long> gAllocations{0};
std::atomic<long> gFrees{0};
std::atomic<long> gLocks{0};
std::atomic<long> gPrints{0};
std::atomic<long> gSyscalls{0};

inline void count(std::atomic<long>& counter) {
    if (tMarked > 0) counter.fetch_add(1, std::memory_order_relaxed);
}

std::string plural(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

std::string Counts::text() const {
    return plural(allocations, "allocation", "allocations") + ", " +
           plural(frees, "free", "frees") + ", " + plural(locks, "lock", "locks") + ", " +
           plural(prints, "print", "prints") + ", " +
           plural(syscalls, "system call", "system calls");
}

bool active() { return KRT_PROBE_INTERPOSE != 0; }

Counts counts() {
    Counts c;
    c.allocations = gAllocations.load();
    c.frees = gFrees.load();
    c.locks = gLocks.load();
    c.prints = gPrints.load();
    c.syscalls = gSyscalls.load();
    return c;
}

void reset() {
    gAllocations = 0;
    gFrees = 0;
    gLocks = 0;
    gPrints = 0;
    gSyscalls = 0;
}

void enter() { ++tMarked; }
void leave() { --tMarked; }

}  // namespace krt::rtprobe

#if KRT_PROBE_INTERPOSE

using krt::rtprobe::count;
using krt::rtprobe::gAllocations;
using krt::rtprobe::gFrees;
using krt::rtprobe::gLocks;
using krt::rtprobe::gPrints;
using krt::rtprobe::gSyscalls;

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void* __libc_valloc(size_t);
void __libc_free(void*);
}

namespace {

// The next definition of every interposed function that is not an allocator.
struct Next {
    decltype(&::pthread_mutex_lock) mutexLock;
    decltype(&::pthread_mutex_trylock) mutexTrylock;
    decltype(&::pthread_mutex_timedlock) mutexTimedlock;
    decltype(&::pthread_rwlock_rdlock) rdlock;
    decltype(&::pthread_rwlock_wrlock) wrlock;
    decltype(&::pthread_spin_lock) spinLock;
    decltype(&::sem_wait) semWait;
    decltype(&::sem_timedwait) semTimedwait;
    decltype(&::sem_post) semPost;
    int (*condWait)(pthread_cond_t*, pthread_mutex_t*);
    int (*condTimedwait)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
    int (*condSignal)(pthread_cond_t*);
    int (*condBroadcast)(pthread_cond_t*);
    decltype(&::vfprintf) vfprintf;
    decltype(&::vdprintf) vdprintf;
    decltype(&::puts) puts;
    decltype(&::fputs) fputs;
    decltype(&::fputc) fputc;
    decltype(&::putc) putc;
    decltype(&::putchar) putchar;
    decltype(&::fwrite) fwrite;
    decltype(&::fflush) fflush;
    decltype(&::fopen) fopen;
    decltype(&::fclose) fclose;
    decltype(&::fread) fread;
    decltype(&::read) read;
    decltype(&::pread) pread;
    decltype(&::write) write;
    decltype(&::pwrite) pwrite;
    decltype(&::lseek) lseek;
    int (*open)(const char*, int, ...);
    int (*openat)(int, const char*, int, ...);
    decltype(&::close) close;
    decltype(&::fsync) fsync;
    decltype(&::mmap) mmap;
    decltype(&::munmap) munmap;
    decltype(&::poll) poll;
    decltype(&::select) select;
    decltype(&::usleep) usleep;
    decltype(&::sleep) sleep;
    decltype(&::nanosleep) nanosleep;
    decltype(&::clock_nanosleep) clockNanosleep;
    decltype(&::sched_yield) schedYield;
};
Next gNext;
std::atomic<bool> gResolved{false};

template <typename Fn>
void find(Fn& slot, const char* name, const char* version = nullptr) {
    void* f = version ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    slot = reinterpret_cast<Fn>(f);
}

void resolve() {
    if (gResolved.load(std::memory_order_acquire)) return;
    Next n{};
    find(n.mutexLock, "pthread_mutex_lock");
    find(n.mutexTrylock, "pthread_mutex_trylock");
    find(n.mutexTimedlock, "pthread_mutex_timedlock");
    find(n.rdlock, "pthread_rwlock_rdlock");
    find(n.wrlock, "pthread_rwlock_wrlock");
    find(n.spinLock, "pthread_spin_lock");
    find(n.semWait, "sem_wait");
    find(n.semTimedwait, "sem_timedwait");
    find(n.semPost, "sem_post");
    // The condition functions have an older version too: the current one.
    find(n.condWait, "pthread_cond_wait", "GLIBC_2.3.2");
    find(n.condTimedwait, "pthread_cond_timedwait", "GLIBC_2.3.2");
    find(n.condSignal, "pthread_cond_signal", "GLIBC_2.3.2");
    find(n.condBroadcast, "pthread_cond_broadcast", "GLIBC_2.3.2");
    find(n.vfprintf, "vfprintf");
    find(n.vdprintf, "vdprintf");
    find(n.puts, "puts");
    find(n.fputs, "fputs");
    find(n.fputc, "fputc");
    find(n.putc, "putc");
    find(n.putchar, "putchar");
    find(n.fwrite, "fwrite");
    find(n.fflush, "fflush");
    find(n.fopen, "fopen");
    find(n.fclose, "fclose");
    find(n.fread, "fread");
    find(n.read, "read");
    find(n.pread, "pread");
    find(n.write, "write");
    find(n.pwrite, "pwrite");
    find(n.lseek, "lseek");
    find(n.open, "open");
    find(n.openat, "openat");
    find(n.close, "close");
    find(n.fsync, "fsync");
    find(n.mmap, "mmap");
    find(n.munmap, "munmap");
    find(n.poll, "poll");
    find(n.select, "select");
    find(n.usleep, "usleep");
    find(n.sleep, "sleep");
    find(n.nanosleep, "nanosleep");
    find(n.clockNanosleep, "clock_nanosleep");
    find(n.schedYield, "sched_yield");
    gNext = n;
    gResolved.store(true, std::memory_order_release);
}

// Before main, while one thread runs: no interposer looks anything up later.
__attribute__((constructor(101))) void resolveAtStart() { resolve(); }

const Next& next() {
    if (!gResolved.load(std::memory_order_acquire)) resolve();
    return gNext;
}

mode_t modeArgument(int flags, va_list ap) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

// Allocation.
void* malloc(size_t n) {
    count(gAllocations);
    return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
    count(gAllocations);
    return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
    count(gAllocations);
    return __libc_realloc(p, n);
}
void* reallocarray(void* p, size_t a, size_t b) {
    count(gAllocations);
    size_t n = 0;
    if (__builtin_mul_overflow(a, b, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, n);
}
void* memalign(size_t alignment, size_t n) {
    count(gAllocations);
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(size_t alignment, size_t n) {
    count(gAllocations);
    return __libc_memalign(alignment, n);
}
void* valloc(size_t n) {
    count(gAllocations);
    return __libc_valloc(n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    count(gAllocations);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    if (p != nullptr) count(gFrees);
    __libc_free(p);
}

// Locks and waits.
int pthread_mutex_lock(pthread_mutex_t* m) {
    count(gLocks);
    return next().mutexLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    count(gLocks);
    return next().mutexTrylock(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
    count(gLocks);
    return next().mutexTimedlock(m, t);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    count(gLocks);
    return next().rdlock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    count(gLocks);
    return next().wrlock(l);
}
int pthread_spin_lock(pthread_spinlock_t* l) {
    count(gLocks);
    return next().spinLock(l);
}
int sem_wait(sem_t* s) {
    count(gLocks);
    return next().semWait(s);
}
int sem_timedwait(sem_t* s, const timespec* t) {
    count(gLocks);
    return next().semTimedwait(s, t);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    count(gLocks);
    return next().condWait(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
    count(gLocks);
    return next().condTimedwait(c, m, t);
}

// Wake-ups that may enter the kernel.
int sem_post(sem_t* s) {
    count(gSyscalls);
    return next().semPost(s);
}
int pthread_cond_signal(pthread_cond_t* c) {
    count(gSyscalls);
    return next().condSignal(c);
}
int pthread_cond_broadcast(pthread_cond_t* c) {
    count(gSyscalls);
    return next().condBroadcast(c);
}

// Prints (the compiler turns some printf calls into puts, putchar or fwrite).
int vfprintf(FILE* f, const char* format, va_list ap) {
    count(gPrints);
    return next().vfprintf(f, format, ap);
}
int vprintf(const char* format, va_list ap) { return vfprintf(stdout, format, ap); }
// The variadic prints forward to the vfprintf above, which counts them.
#define KRT_PROBE_FORWARD_PRINT(stream)                \
    va_list ap;                                         \
    va_start(ap, format);                               \
    const int n = vfprintf(stream, format, ap);         \
    va_end(ap);                                         \
    return n
int fprintf(FILE* f, const char* format, ...) { KRT_PROBE_FORWARD_PRINT(f); }
int printf(const char* format, ...) { KRT_PROBE_FORWARD_PRINT(stdout); }
int __fprintf_chk(FILE* f, int, const char* format, ...) { KRT_PROBE_FORWARD_PRINT(f); }
int __printf_chk(int, const char* format, ...) { KRT_PROBE_FORWARD_PRINT(stdout); }
int __vfprintf_chk(FILE* f, int, const char* format, va_list ap) { return vfprintf(f, format, ap); }
int dprintf(int fd, const char* format, ...) {
    count(gPrints);
    va_list ap;
    va_start(ap, format);
    const int n = next().vdprintf(fd, format, ap);
    va_end(ap);
    return n;
}
int puts(const char* s) {
    count(gPrints);
    return next().puts(s);
}
int fputs(const char* s, FILE* f) {
    count(gPrints);
    return next().fputs(s, f);
}
int fputc(int c, FILE* f) {
    count(gPrints);
    return next().fputc(c, f);
}
int putc(int c, FILE* f) {
    count(gPrints);
    return next().putc(c, f);
}
int putchar(int c) {
    count(gPrints);
    return next().putchar(c);
}
size_t fwrite(const void* p, size_t size, size_t n, FILE* f) {
    count(gPrints);
    return next().fwrite(p, size, n, f);
}

// File, memory-map, sleep and poll calls (the C library's stdio opens and
// reads without going through the interposed read and open).
int fflush(FILE* f) {
    count(gSyscalls);
    return next().fflush(f);
}
FILE* fopen(const char* path, const char* mode) {
    count(gSyscalls);
    return next().fopen(path, mode);
}
int fclose(FILE* f) {
    count(gSyscalls);
    return next().fclose(f);
}
size_t fread(void* p, size_t size, size_t n, FILE* f) {
    count(gSyscalls);
    return next().fread(p, size, n, f);
}
ssize_t read(int fd, void* buf, size_t n) {
    count(gSyscalls);
    return next().read(fd, buf, n);
}
ssize_t pread(int fd, void* buf, size_t n, off_t at) {
    count(gSyscalls);
    return next().pread(fd, buf, n, at);
}
ssize_t write(int fd, const void* buf, size_t n) {
    count(gSyscalls);
    return next().write(fd, buf, n);
}
ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
    count(gSyscalls);
    return next().pwrite(fd, buf, n, at);
}
off_t lseek(int fd, off_t off, int whence) {
    count(gSyscalls);
    return next().lseek(fd, off, whence);
}
int open(const char* path, int flags, ...) {
    count(gSyscalls);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return next().open(path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    count(gSyscalls);
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = modeArgument(flags, ap);
    va_end(ap);
    return next().openat(dir, path, flags, mode);
}
int close(int fd) {
    count(gSyscalls);
    return next().close(fd);
}
int fsync(int fd) {
    count(gSyscalls);
    return next().fsync(fd);
}
void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    count(gSyscalls);
    return next().mmap(addr, length, prot, flags, fd, offset);
}
int munmap(void* addr, size_t length) {
    count(gSyscalls);
    return next().munmap(addr, length);
}
int poll(pollfd* fds, nfds_t n, int timeout) {
    count(gSyscalls);
    return next().poll(fds, n, timeout);
}
int select(int n, fd_set* r, fd_set* w, fd_set* e, timeval* t) {
    count(gSyscalls);
    return next().select(n, r, w, e, t);
}
int usleep(useconds_t us) {
    count(gSyscalls);
    return next().usleep(us);
}
unsigned int sleep(unsigned int s) {
    count(gSyscalls);
    return next().sleep(s);
}
int nanosleep(const timespec* a, timespec* b) {
    count(gSyscalls);
    return next().nanosleep(a, b);
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* a, timespec* b) {
    count(gSyscalls);
    return next().clockNanosleep(clock, flags, a, b);
}
int sched_yield() noexcept {
    count(gSyscalls);
    return next().schedYield();
}

}  // extern "C"

#endif  // KRT_PROBE_INTERPOSE
