// What fuzz targets share: the entry point that libFuzzer (or the replay driver) calls, a reader
// that turns the input's bytes into choices and values, and a check that fails loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

// A failed check aborts, which libFuzzer reports as a crash with the input that caused it and
// which fails the replay test.
[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzz::check_failed(#condition, __FILE__, __LINE__))

// Where a target keeps its scratch files: memory when the machine offers it, since a file that a
// disk's journal sees truncated and rewritten for every input slows a run twentyfold.
inline std::string scratch_folder() {
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// One scratch file for the process, named after `what` and rewritten for every input; it is
// removed when the process ends.
inline const std::string& scratch_file(const char* what) {
    static std::string path;
    if (path.empty()) {
        std::string pattern = scratch_folder() + "/paywick-fuzz-" + what + ".XXXXXX";
        const int fd = mkstemp(pattern.data());
        FUZZ_CHECK(fd >= 0);
        close(fd);
        path = pattern;
        std::atexit([] { unlink(path.c_str()); });
    }
    return path;
}

// Takes values from the front of the input. An input that runs out gives zeros, so every input
// is a valid one.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ == size_; }
    size_t left() const { return size_ - at_; }

    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t word() {
        const uint16_t low = byte();
        return static_cast<uint16_t>(low | byte() << 8);
    }
    // Up to `count` bytes as a string (fewer when the input ends).
    std::string bytes(size_t count) {
        const size_t n = count < left() ? count : left();
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz
