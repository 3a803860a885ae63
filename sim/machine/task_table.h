// The kernel's task table: the tasks by number, and how numbers are given out. Task 0 is no
// task: numbers run from 1 to the table's last entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "sim/machine/task.h"

namespace sim {

class TaskTable {
public:
    // Numbers 1 to `entries` - 1.
    explicit TaskTable(int entries);

    // The number the next task gets: the next free one after the last one given, round the
    // table, so that a number comes back only after every other has been given out (a door
    // that polls the entry of a task it started, which holds -1 once that task has ended, never
    // finds a new task under the old number in its place). Nothing when the table is full.
    std::optional<uint16_t> next_number() const;
    // Takes `task` under its number, which next_number() gave.
    Task& add(std::unique_ptr<Task> task);
    Task* find(uint16_t number);
    const Task* find(uint16_t number) const;
    // The tasks that have not ended, by number.
    std::vector<Task*> live();
    // Ended tasks give their numbers back: done where nobody holds on to them.
    void remove_ended();
    size_t size() const { return tasks_.size(); }
    bool full() const { return tasks_.size() >= static_cast<size_t>(entries_ - 1); }

    using Map = std::map<uint16_t, std::unique_ptr<Task>>;
    Map::iterator begin() { return tasks_.begin(); }
    Map::iterator end() { return tasks_.end(); }
    Map::const_iterator begin() const { return tasks_.begin(); }
    Map::const_iterator end() const { return tasks_.end(); }

private:
    int entries_;
    Map tasks_;
    uint16_t last_number_ = 0;  // the number given out last; 0 before the first
};

}  // namespace sim
