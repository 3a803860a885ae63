/*
 * Owns the tasks and gives out their numbers. next_number reserves nothing; the number counts as
 * given only when add records it. Ended tasks are still found until remove_ended erases them, and
 * pointers to them must not be used after that.
 */
#include "sim/machine/task_table.h"

namespace sim {

TaskTable::TaskTable(int entries) : entries_(entries) {}

std::optional<uint16_t> TaskTable::next_number() const {
    for (int step = 1; step < entries_; ++step) {
        // With 128 entries, 5 is followed by 6 and 127 by 1. The last step comes back to the
        // number given last.
        const auto number = static_cast<uint16_t>((last_number_ + step - 1) % (entries_ - 1) + 1);
        if (tasks_.count(number) == 0) return number;
    }
    return std::nullopt;
}

Task& TaskTable::add(std::unique_ptr<Task> task) {
    const uint16_t number = task->number;
    last_number_ = number;
    Task& added = *task;
    tasks_[number] = std::move(task);
    return added;
}

Task* TaskTable::find(uint16_t number) {
    const auto found = tasks_.find(number);
    return found == tasks_.end() ? nullptr : found->second.get();
}

const Task* TaskTable::find(uint16_t number) const {
    const auto found = tasks_.find(number);
    return found == tasks_.end() ? nullptr : found->second.get();
}

std::vector<Task*> TaskTable::live() {
    std::vector<Task*> live;
    for (auto& [number, task] : tasks_) {
        if (!task->exited) live.push_back(task.get());
    }
    return live;
}

void TaskTable::remove_ended() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        it = it->second->exited ? tasks_.erase(it) : std::next(it);
    }
}

}  // namespace sim
