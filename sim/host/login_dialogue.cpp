/*
 * Leads a caller through logging in or registering, as a state machine fed one typed line at a
 * time. The Step it returns tells the host what to do next: show text and read a line, verify a
 * password, file a new account, let the caller in or hang up. It checks no password against an
 * account and files nothing itself: the host answers a Verify with on_verified and a Register with
 * on_registered. The state, the name, the first typing of a new password and the failure count are
 * carried between calls.
 */
#include "sim/host/login_dialogue.h"

#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/machine/user_store.h"

namespace sim {

namespace {

std::string trimmed(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

// "a user name has ..." as a sentence on the caller's screen.
std::string sentence(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text + ".\r\n";
}

}  // namespace

// name_taken_ is called without a test, so it must hold a function; may_register_ may be left
// empty, which allows registering.
LoginDialogue::LoginDialogue(std::function<bool(std::string_view)> name_taken, int max_failures)
    : name_taken_(std::move(name_taken)), max_failures_(max_failures) {}

LoginDialogue::Step LoginDialogue::start() { return ask_name(); }

LoginDialogue::Step LoginDialogue::start_registering() {
    return ask(State::NewName, std::string(login_text::kNewName), false);
}

LoginDialogue::Step LoginDialogue::ask(State state, std::string text, bool hidden) {
    state_ = state;
    Step step;
    step.next = Next::ReadLine;
    step.text = std::move(text);
    step.hide_input = hidden;
    return step;
}

LoginDialogue::Step LoginDialogue::ask_name(std::string before) {
    wipe(password_);
    name_.clear();
    return ask(State::Name, before + std::string(login_text::kUserName), false);
}

// Failures are counted here alone. With max_failures 3, the first two ask again and the third
// hangs up. `why` also picks the prompt to return to: differing passwords keep the name and ask
// only for the password, a taken name asks for another, and the rest start over. `for_name` is a
// copy because ask_name clears name_ before the step is filled in.
LoginDialogue::Step LoginDialogue::fail(std::string why, std::string for_name) {
    wipe(password_);
    Step step;
    if (++failures_ >= max_failures_) {
        state_ = State::Done;
        step.next = Next::HangUp;
        step.text = why + std::string(login_text::kTooManyFailures);
    } else if (why == login_text::kPasswordsDiffer) {
        step = ask(State::NewPassword, why + std::string(login_text::kNewPassword), true);
    } else if (why == login_text::kNameTaken) {
        step = ask(State::NewName, why + std::string(login_text::kNewName), false);
    } else {
        step = ask_name(why.empty() ? why : why + "\r\n");
    }
    step.failure = true;
    step.name = std::move(for_name);
    return step;
}

LoginDialogue::Step LoginDialogue::on_line(std::string line, bool lost_keys) {
    switch (state_) {
        case State::Name: {
            const std::string name = trimmed(line);
            // An empty name counts: prompts for bare Enters would cost the host without end.
            if (name.empty()) return fail(std::string(), std::string());
            if (names_equal_folded(name, kRegisterWord)) {
                if (may_register_ && !may_register_()) return ask_name(std::string(login_text::kNoRegistrationsNow));
                return ask(State::NewName, std::string(login_text::kNewName), false);
            }
            name_ = name;
            return ask(State::Password, std::string(login_text::kPassword), true);
        }
        case State::Password: {
            // Nothing is looked up for an empty password, for a known name or not alike.
            if (line.empty()) return fail(std::string(login_text::kRefused), name_);
            state_ = State::Checking;
            Step step;
            step.next = Next::Verify;
            step.name = name_;
            step.password = std::move(line);
            return step;
        }
        case State::NewName: {
            const std::string name = trimmed(line);
            // A blank line backs out of registering to the user name prompt, and is not itself
            // counted as a failure.
            if (name.empty()) return ask_name();
            // With keys lost, the name that arrived may not be the one typed, so it is asked for
            // again before it is judged or filed.
            if (lost_keys) return ask(State::NewName, std::string(login_text::kNameLostKeys) + std::string(login_text::kNewName), false);
            if (auto problem = new_user_name_problem(name)) {
                return ask(State::NewName, sentence(*problem) + std::string(login_text::kNewName), false);
            }
            // The register word cannot be an account name: typed at the first prompt it starts a
            // registration instead of a login.
            if (names_equal_folded(name, kRegisterWord) || name_taken_(name)) {
                return fail(std::string(login_text::kNameTaken), name);
            }
            name_ = name;
            return ask(State::NewPassword, std::string(login_text::kNewPassword), true);
        }
        case State::NewPassword:
            if (auto problem = password_problem(line)) {
                wipe(line);
                return ask(State::NewPassword, sentence(*problem) + std::string(login_text::kNewPassword), true);
            }
            password_ = std::move(line);
            return ask(State::NewPasswordAgain, std::string(login_text::kPasswordAgain), true);
        case State::NewPasswordAgain: {
            // The outcome is kept in `same` so that the second typing can be wiped before either
            // branch returns.
            const bool same = line == password_;
            wipe(line);
            if (!same) return fail(std::string(login_text::kPasswordsDiffer), name_);
            state_ = State::Filing;
            Step step;
            step.next = Next::Register;
            step.name = name_;
            step.password = std::move(password_);
            wipe(password_);
            return step;
        }
        case State::Checking:
        case State::Filing:
        case State::Done:
            break;
    }
    // A line while the host is busy with the last one: the caller typed ahead. It is not lost
    // by the dialogue's fault; the host holds lines until it asks again.
    wipe(line);
    // No text and no change of state, so the answer to a pending Verify or Register still finds
    // the dialogue where it left off.
    Step step;
    step.next = Next::ReadLine;
    return step;
}

LoginDialogue::Step LoginDialogue::on_verified(bool matched, const std::string& filed_name) {
    if (!matched) return fail(std::string(login_text::kRefused), name_);
    // The filed spelling replaces the typed one, so the welcome and the step both carry the
    // account's own name.
    if (!filed_name.empty()) name_ = filed_name;
    state_ = State::Done;
    Step step;
    step.next = Next::LoggedIn;
    step.name = name_;
    step.text = "Welcome, " + name_ + ".\r\n";
    return step;
}

LoginDialogue::Step LoginDialogue::on_registered(bool filed, bool name_was_taken) {
    if (filed) return on_verified(true);
    // The name was free when it was typed, but another caller can take it while the passwords are
    // entered. That counts as a failure and asks for a new name; other trouble with the filing
    // ends the call.
    if (name_was_taken) return fail(std::string(login_text::kNameTaken), name_);
    state_ = State::Done;
    Step step;
    step.next = Next::HangUp;
    step.text = std::string(login_text::kCannotRegister);
    return step;
}

}  // namespace sim
