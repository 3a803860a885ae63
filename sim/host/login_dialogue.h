// The host's login for a network caller, as a state machine with no I/O: it is told each line the
// caller typed and each answer the host found, and says what to show and what to do next.
// The host owns the lookups (the password file, the user file, the worker that hashes), so the
// whole dialogue, its texts and its limits can be stepped through in a test.
//
//   User name: Jo Caller          a known name and its password: logged in
//   Password:                     a wrong password or an unknown name: the same refusal
//   User name: NEW                NEW registers: a free name, then a password typed twice
//
// Every refusal (a wrong password, an unknown name, an empty password, two passwords that differ,
// a name that is taken) counts as one failure; at the third the host says so and hangs up. Each
// failure is marked on its step, so that the host can count them across connections too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace sim {

class LoginDialogue {
public:
    enum class Next {
        ReadLine,  // show `text`, read a line (its keys not echoed when `hide_input`)
        Verify,    // check `password` against `name`'s stored hash, then call on_verified
        Register,  // hash `password` and file `name` as a new account, then call on_registered
        LoggedIn,  // show `text`; the caller is `name`
        HangUp,    // show `text`, then close the connection
    };

    struct Step {
        Next next = Next::ReadLine;
        std::string text;
        bool hide_input = false;
        std::string name;  // for Verify, Register, LoggedIn; for a failure, the name it was for
        std::string password;
        bool failure = false;  // this step counts one failed attempt
    };

    // `name_taken`: whether a user name already belongs to an account (the user file or the
    // password file), asked when a new caller picks one.
    explicit LoginDialogue(std::function<bool(std::string_view)> name_taken, int max_failures = 3);

    // Whether the caller may register just now (the host bounds registrations per address);
    // unset: always.
    void set_registration_gate(std::function<bool()> may_register) { may_register_ = std::move(may_register); }

    Step start();
    // For a caller whose front took `new` as its name already (SSH): the dialogue begins at the
    // choice of a name. The host has asked may_register itself.
    Step start_registering();
    // After ReadLine. `lost_keys`: the line editor ignored a key of this line (a control
    // character), so the line is not what the caller typed.
    Step on_line(std::string line, bool lost_keys = false);
    // After Verify; `filed_name` is the account's name as filed, when its case differs from
    // what the caller typed.
    Step on_verified(bool matched, const std::string& filed_name = "");
    // After Register: empty when the account was filed, else why not (the name was taken in the
    // meantime, or the files could not be written).
    Step on_registered(bool filed, bool name_was_taken);

    // The name typed to register with.
    static constexpr std::string_view kRegisterWord = "NEW";

private:
    enum class State { Name, Password, Checking, NewName, NewPassword, NewPasswordAgain, Filing, Done };

    Step ask_name(std::string before = "");
    Step ask(State state, std::string text, bool hidden);
    Step fail(std::string why, std::string for_name);

    std::function<bool(std::string_view)> name_taken_;
    std::function<bool()> may_register_;
    int max_failures_;
    int failures_ = 0;
    State state_ = State::Name;
    std::string name_;
    std::string password_;
};

// The host's texts of the login, for tests that read a caller's screen.
namespace login_text {
constexpr std::string_view kUserName = "User name: ";
constexpr std::string_view kPassword = "Password: ";
constexpr std::string_view kRefused = "Wrong user name or password.\r\n";
constexpr std::string_view kTooManyFailures = "Too many failed attempts. Goodbye.\r\n";
constexpr std::string_view kNewName = "Choose a user name: ";
constexpr std::string_view kNameTaken = "That name is taken. Choose another.\r\n";
constexpr std::string_view kNewPassword = "Choose a password: ";
constexpr std::string_view kPasswordAgain = "Password again: ";
constexpr std::string_view kPasswordsDiffer = "The two passwords differ.\r\n";
constexpr std::string_view kNoRegistrationsNow =
    "No more new accounts can be made from your address just now. Please try later.\r\n\r\n";
constexpr std::string_view kNameLostKeys = "A user name holds letters, digits, blanks and punctuation only.\r\n";
constexpr std::string_view kCannotCheck = "Sorry, passwords cannot be checked just now. Goodbye.\r\n";
constexpr std::string_view kCannotRegister = "Sorry, new accounts cannot be made just now. Goodbye.\r\n";
}  // namespace login_text

}  // namespace sim
