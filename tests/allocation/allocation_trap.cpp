// Linked into a test build of the door: counts every allocation the process makes and, at exit,
// writes the count to door-allocations.txt in its current directory (the node's), so that a
// session test can show that a whole session allocated nothing.
//
// In a plain build the trap is the process's malloc family, handing each call on to the C
// library's own allocator. Under the address sanitizer, whose allocator must stay the process's,
// the trap is the sanitizer's allocation hook instead.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define PAYWICK_TRAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAYWICK_TRAP_HOOKS 1
#endif
#endif

namespace {

// The door has one thread, and the trap itself must not allocate: plain counters.
unsigned long allocations = 0;
unsigned long allocated_bytes = 0;

void count(size_t size) noexcept {
    ++allocations;
    allocated_bytes += size;
}

// Digits of `value` at `out`; returns the end.
char* put_number(char* out, unsigned long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

void report() {
    // "allocations N bytes M\n": 12 + 20 + 7 + 20 + 1 characters at most.
    char text[64];
    char* end = text;
    for (const char* p = "allocations "; *p != '\0'; ++p) *end++ = *p;
    end = put_number(end, allocations);
    for (const char* p = " bytes "; *p != '\0'; ++p) *end++ = *p;
    end = put_number(end, allocated_bytes);
    *end++ = '\n';
    const int fd = open("door-allocations.txt", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const ssize_t written = write(fd, text, static_cast<size_t>(end - text));
    (void)written;
    close(fd);
}

}  // namespace

#if defined(PAYWICK_TRAP_HOOKS)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*)) noexcept;

namespace {

void on_malloc(const volatile void*, size_t size) { count(size); }
void on_free(const volatile void*) {}

}  // namespace

#else

extern "C" {

// noexcept as the C library's own declarations are, so that nothing here needs the C++ runtime.
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* pointer, size_t size) noexcept;
void* __libc_memalign(size_t alignment, size_t size) noexcept;
void __libc_free(void* pointer) noexcept;

void* malloc(size_t size) {
    count(size);
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count(n * size);
    return __libc_calloc(n, size);
}

void* realloc(void* pointer, size_t size) {
    count(size);
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void free(void* pointer) { __libc_free(pointer); }

}  // extern "C"

#endif

namespace {

// Armed before main, so that everything the door does is counted.
struct Arm {
    Arm() {
#if defined(PAYWICK_TRAP_HOOKS)
        __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
#endif
        std::atexit(report);
    }
};

Arm arm;

}  // namespace
