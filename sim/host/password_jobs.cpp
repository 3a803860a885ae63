#include "sim/host/password_jobs.h"

#include <utility>

namespace sim {

void PasswordJobs::verify(std::string password, std::string stored_hash, const PasswordJob& job) {
    jobs_[worker_.verify(std::move(password), std::move(stored_hash))] = job;
    // Without the hashing process the answer is already here, and no descriptor would say so.
    if (worker_.lost()) take_results();
}

void PasswordJobs::hash(std::string password, const PasswordJob& job) {
    jobs_[worker_.hash(std::move(password))] = job;
    if (worker_.lost()) take_results();
}

void PasswordJobs::take_results() {
    for (PasswordWorker::Result& result : worker_.take_results()) {
        const auto found = jobs_.find(result.job);
        if (found == jobs_.end()) continue;
        PasswordAnswer answer{found->second, std::move(result)};
        // Nothing was checked, so there is nothing to hold back: the caller is told at once.
        if (answer.result.lost) answer.job.answer_at = 0;
        answers_.push_back(std::move(answer));
        jobs_.erase(found);
    }
}

std::vector<PasswordAnswer> PasswordJobs::take_due(int64_t now) {
    std::vector<PasswordAnswer> due;
    for (size_t i = 0; i < answers_.size();) {
        if (answers_[i].job.answer_at > now) {
            ++i;
            continue;
        }
        due.push_back(std::move(answers_[i]));
        answers_.erase(answers_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return due;
}

std::optional<int64_t> PasswordJobs::next_due() const {
    std::optional<int64_t> soonest;
    for (const PasswordAnswer& answer : answers_) {
        if (!soonest || answer.job.answer_at < *soonest) soonest = answer.job.answer_at;
    }
    return soonest;
}

}  // namespace sim
