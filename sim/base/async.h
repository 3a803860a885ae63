// A host operation that may have to wait for a door: a coroutine that the machine starts, that
// suspends while it waits for the door's answer to a read or write of its memory, and that the
// machine resumes when the answer comes (or the door is gone). Every other node goes on in the
// meantime: an operation in progress is a state of its door, never a blocking wait.
//
// Async<T> is lazy: nothing runs until it is started (start()) or awaited by another Async.
// An awaited Async resumes its awaiter when it ends, so operations nest as plain calls do. The
// object owns its coroutine: destroying it (the door died, say) destroys the whole chain.
//
// Parameters of an Async function live in its frame for as long as it runs: pass values, or
// references to objects that outlive the operation (a Task, the awaiting frame's locals).
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace sim {

template <typename T>
class Async;

namespace async_detail {

// When an operation ends, its awaiter (if any) goes on at once.
struct ResumeAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) const noexcept {
        const std::coroutine_handle<> next = done.promise().awaiter;
        return next ? next : std::noop_coroutine();
    }
    void await_resume() const noexcept {}
};

struct PromiseBase {
    std::coroutine_handle<> awaiter;
    std::suspend_always initial_suspend() const noexcept { return {}; }
    ResumeAwaiter final_suspend() const noexcept { return {}; }
    // The host's operations do not throw; one that did would leave a door half served.
    void unhandled_exception() const noexcept { std::terminate(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Async<T> get_return_object();
    void return_value(T v) { value = std::move(v); }
    T take() { return std::move(*value); }
};

template <>
struct Promise<void> : PromiseBase {
    Async<void> get_return_object();
    void return_void() const noexcept {}
    void take() const noexcept {}
};

}  // namespace async_detail

template <typename T = void>
class [[nodiscard]] Async {
public:
    using promise_type = async_detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Async() = default;
    explicit Async(Handle handle) : handle_(handle) {}
    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;
    ~Async() { reset(); }

    // Runs the operation up to its first wait (or its end).
    void start() { handle_.resume(); }
    bool done() const { return !handle_ || handle_.done(); }
    bool valid() const { return static_cast<bool>(handle_); }
    // The result of an operation that has ended.
    T result() { return handle_.promise().take(); }
    void reset() {
        if (handle_) handle_.destroy();
        handle_ = {};
    }

    // Awaited by another operation: this one runs now, and its awaiter goes on when it ends.
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        handle_.promise().awaiter = awaiter;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    Handle handle_;
};

namespace async_detail {

template <typename T>
Async<T> Promise<T>::get_return_object() {
    return Async<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Async<void> Promise<void>::get_return_object() {
    return Async<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

}  // namespace async_detail

// Runs an operation that never waits (its memory answers at once, as the host's own shared
// region and a test's fake memory do) and gives its result. An operation that did wait would be
// a fault of the caller: it ends the program rather than hand back nothing.
template <typename T>
T run_now(Async<T> operation) {
    operation.start();
    if (!operation.done()) std::terminate();
    return operation.result();
}

inline void run_now(Async<void> operation) {
    operation.start();
    if (!operation.done()) std::terminate();
}

}  // namespace sim
