/*
 * Waits for descriptors and timers and runs their callbacks, one round for each call of step(). A
 * round drops removed hooks and timers, runs the BeforePoll hooks, limits the wait to the nearest
 * timer, polls, then serves ready descriptors, due timers and AfterPoll hooks, in that order.
 * Callbacks may change the registrations while a round runs, so removal only blanks an entry, and
 * the loops go by index and call copies of the functions. Ids come from one shared counter, and id
 * 0 marks a free entry.
 */
#include "sim/base/event_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sim {

using std::chrono::microseconds;

EventLoop::EventLoop(const TimeSource& time) : time_(time) {}

// A descriptor's id carries its slot in its low bits, so that it is found without a search.
constexpr int kSlotBits = 24;
constexpr EventLoop::Id kSlotMask = (EventLoop::Id{1} << kSlotBits) - 1;

// Comparing the full id, not just the slot, makes an old id fail once its slot has been freed or
// given to another descriptor.
EventLoop::Descriptor* EventLoop::descriptor(Id id) {
    const size_t slot = static_cast<size_t>(id & kSlotMask);
    if (id == 0 || slot >= descriptors_.size() || descriptors_[slot].id != id) return nullptr;
    return &descriptors_[slot];
}

EventLoop::Timer* EventLoop::timer(Id id) {
    for (Timer& t : timers_) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

EventLoop::Id EventLoop::add_descriptor(int fd, short mask, OnReady on_ready) {
    // A free slot first, so that the table does not grow with callers that come and go.
    size_t slot = 0;
    while (slot < descriptors_.size() && descriptors_[slot].id != 0) ++slot;
    if (slot == descriptors_.size()) descriptors_.emplace_back();
    // The counter sits above the slot bits: count 5 in slot 2 gives 5 * 16777216 + 2 = 83886082. A
    // reused slot thus gets a new id.
    const Id id = (++last_id_ << kSlotBits) | static_cast<Id>(slot);
    descriptors_[slot] = Descriptor{id, fd, mask, std::move(on_ready)};
    return id;
}

void EventLoop::set_descriptor(Id id, int fd, short mask) {
    if (Descriptor* d = descriptor(id)) {
        d->fd = fd;
        d->mask = mask;
    }
}

void EventLoop::set_mask(Id id, short mask) {
    if (Descriptor* d = descriptor(id)) d->mask = mask;
}

void EventLoop::remove_descriptor(Id id) {
    // The slot is blanked, not erased, because the ids of later descriptors contain their
    // positions.
    if (Descriptor* d = descriptor(id)) *d = Descriptor{};
}

size_t EventLoop::descriptor_count() const {
    return static_cast<size_t>(std::count_if(descriptors_.begin(), descriptors_.end(),
                                             [](const Descriptor& d) { return d.id != 0; }));
}

// A new timer has no due time and stays idle until set_timer gives it one.
EventLoop::Id EventLoop::add_timer(std::function<void()> on_due) {
    const Id id = ++last_id_;
    timers_.push_back(Timer{id, std::nullopt, std::move(on_due)});
    return id;
}

void EventLoop::set_timer(Id id, std::optional<RealClock::time_point> when) {
    if (Timer* t = timer(id)) t->when = when;
}

// Marked, and taken out at the next round's start: a timer or hook may remove another while
// they are being run.
void EventLoop::remove_timer(Id id) {
    if (Timer* t = timer(id)) *t = Timer{};
}

EventLoop::Id EventLoop::before_poll(std::function<void()> hook) {
    const Id id = ++last_id_;
    hooks_.push_back(Hook{id, When::BeforePoll, std::move(hook)});
    return id;
}

EventLoop::Id EventLoop::after_poll(std::function<void()> hook) {
    const Id id = ++last_id_;
    hooks_.push_back(Hook{id, When::AfterPoll, std::move(hook)});
    return id;
}

EventLoop::Id EventLoop::before_sleep(std::function<void()> hook) {
    const Id id = ++last_id_;
    hooks_.push_back(Hook{id, When::BeforeSleep, std::move(hook)});
    return id;
}

void EventLoop::remove_hook(Id id) {
    for (Hook& h : hooks_) {
        if (h.id == id) h = Hook{};
    }
}

void EventLoop::run_hooks(When when) {
    // By index: a hook may add another (which runs from the next round), or remove one.
    const size_t count = hooks_.size();
    for (size_t i = 0; i < count; ++i) {
        if (hooks_[i].id == 0 || hooks_[i].when != when) continue;
        const std::function<void()> run = hooks_[i].run;
        run();
    }
}

bool EventLoop::step(std::optional<microseconds> at_most) {
    // Entries are erased only here, before any callback of the round, so indexes used later in the
    // round stay valid.
    hooks_.erase(std::remove_if(hooks_.begin(), hooks_.end(), [](const Hook& h) { return h.id == 0; }), hooks_.end());
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const Timer& t) { return t.id == 0; }),
                  timers_.end());
    // Runs before the timeout is worked out, so a timer that such a hook sets still shortens this
    // round's wait.
    run_hooks(When::BeforePoll);

    std::optional<microseconds> timeout = at_most;
    bool any_timer = false;
    for (const Timer& t : timers_) any_timer = any_timer || t.when.has_value();
    const RealClock::time_point now = any_timer ? time_.now() : RealClock::time_point{};
    for (const Timer& t : timers_) {
        if (!t.when) continue;
        // An overdue timer counts as zero, which makes the poll return at once instead of giving a
        // negative wait.
        const microseconds left = std::max(microseconds(0), std::chrono::duration_cast<microseconds>(*t.when - now));
        if (!timeout || left < *timeout) timeout = left;
    }

    // Before the descriptors are gathered: such a hook may change a mask.
    if (!timeout || timeout->count() > 0) run_hooks(When::BeforeSleep);
    fds_.clear();
    polled_.clear();
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        const Descriptor& d = descriptors_[i];
        // A zero mask must be left out, not passed on: poll reports hang-ups and errors even when
        // no events are asked for, and would keep waking the loop.
        if (d.id == 0 || d.fd < 0 || d.mask == 0) continue;
        fds_.push_back(pollfd{d.fd, d.mask, 0});
        polled_.emplace_back(i, d.id);
    }

    timespec wait{};
    timespec* wait_for = nullptr;
    if (timeout) {
        wait.tv_sec = static_cast<time_t>(timeout->count() / 1000000);
        // The remainder keeps tv_nsec below one second, as ppoll requires: 2500000 microseconds
        // become 2 s and 500000000 ns.
        wait.tv_nsec = static_cast<long>(timeout->count() % 1000000) * 1000;
        wait_for = &wait;
    }
    const bool sleeps = sleep_hook_ && (!timeout || timeout->count() > 0);
    // The hook can refuse the sleep by returning false; the poll then only looks and returns. It
    // is still called with false afterwards, so the two calls stay paired.
    if (sleeps && !sleep_hook_(true)) {
        wait.tv_sec = 0;
        wait.tv_nsec = 0;
        wait_for = &wait;
    }
    const int ready = ppoll(fds_.data(), fds_.size(), wait_for, nullptr);
    if (sleeps) sleep_hook_(false);
    if (ready < 0) {
        // A signal ends the round early, without timers or AfterPoll hooks; the caller's next step
        // takes them up.
        if (errno == EINTR) return true;
        failure_ = std::string("poll: ") + std::strerror(errno);
        return false;
    }

    if (ready > 0) {
        for (size_t i = 0; i < polled_.size(); ++i) {
            if (fds_[i].revents == 0) continue;
            const auto [slot, id] = polled_[i];
            // Removed or replaced by what an earlier one did this round.
            if (descriptors_[slot].id != id) continue;
            // A copy: the callback may remove its own registration.
            const OnReady on_ready = descriptors_[slot].on_ready;
            on_ready(fds_[i].revents);
        }
    }

    // The clock is read again because the wait and the descriptor callbacks took time; timers that
    // came due meanwhile run in this round.
    const RealClock::time_point after = any_timer ? time_.now() : RealClock::time_point{};
    // Fixed before the loop, so a timer added by a timer's callback waits for the next round.
    const size_t timer_count = any_timer ? timers_.size() : 0;
    for (size_t i = 0; i < timer_count; ++i) {
        if (timers_[i].id == 0 || !timers_[i].when || *timers_[i].when > after) continue;
        // Disarmed before its callback runs, so each setting fires once and the callback can set
        // the timer again without losing the new time.
        timers_[i].when.reset();
        const std::function<void()> on_due = timers_[i].on_due;
        on_due();
    }

    run_hooks(When::AfterPoll);
    return true;
}

}  // namespace sim
