// The door's static records, all in one list. Each record of the door's state (a layer's link
// state, a loader's buffers, a menu's answer) registers itself beside its definition:
//
//     HostLink link;
//     const platform::StateRecord link_record{link};
//
// A run of the door starts with every record as its type's default; reset_door_state() puts
// them all back so, for tests that run the door's code in one process case after case. The list
// is built from the registrations during static initialisation and allocates nothing.
#pragma once

namespace platform {

class StateRecord {
public:
    template <typename Record>
    explicit StateRecord(Record& record)
        : record_(&record), reset_([](void* r) { *static_cast<Record*>(r) = Record{}; }), next_(first_) {
        first_ = this;
    }
    StateRecord(const StateRecord&) = delete;
    StateRecord& operator=(const StateRecord&) = delete;

private:
    friend void reset_door_state();
    void* record_;
    void (*reset_)(void*);
    const StateRecord* next_;
    static inline const StateRecord* first_ = nullptr;
};

// Every registered record of the door back to its type's default.
void reset_door_state();

}  // namespace platform
