// The telnet login, stepped through by a caller who types anything at all, with the host's
// lookups answering as the input says: nobody is let in but after a password that matched or an
// account that was filed, and then under the name that was checked; the third refusal hangs up;
// no password a caller typed is ever shown back; what is filed is a name and a password that
// the rules allow.
//
// Input: the names taken (a count byte, each a length byte and bytes), then for each step a
// length byte and a line (or, where the host looks something up, one byte for its answer).
#include <algorithm>
#include <set>
#include <string>

#include "fuzz_input.h"
#include "sim/host/login_dialogue.h"
#include "sim/host/password_file.h"
#include "sim/host/password_hash.h"
#include "sim/machine/user_store.h"

namespace {

// Typed at a hidden prompt, a line carries this mark, so that it can be looked for on the
// screen; a line typed anywhere else never holds a '~'.
constexpr char kSecretMark[] = "~secret~";

std::string folded(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    std::set<std::string> taken;
    for (int n = input.byte() % 4; n > 0; --n) taken.insert(folded(input.bytes(input.byte() % 40)));

    sim::LoginDialogue dialogue([&taken](std::string_view name) { return taken.count(folded(std::string(name))) != 0; });
    sim::LoginDialogue::Step step = dialogue.start();
    int refusals = 0;
    std::string checked;  // the name whose password the host was last asked to check or file
    for (int steps = 0; steps < 64; ++steps) {
        FUZZ_CHECK(step.text.find(kSecretMark) == std::string::npos);
        switch (step.next) {
            case sim::LoginDialogue::Next::ReadLine: {
                std::string line = input.bytes(input.byte() % 48);
                if (step.hide_input) {
                    if (!line.empty()) line += kSecretMark;
                } else {
                    line.erase(std::remove(line.begin(), line.end(), '~'), line.end());
                }
                step = dialogue.on_line(line);
                break;
            }
            case sim::LoginDialogue::Next::Verify:
                FUZZ_CHECK(!step.name.empty() && !step.password.empty());
                FUZZ_CHECK(step.name.front() != ' ' && step.name.back() != ' ');
                checked = step.name;
                if ((input.byte() & 1) != 0) {
                    step = dialogue.on_verified(true);
                    FUZZ_CHECK(step.next == sim::LoginDialogue::Next::LoggedIn && step.name == checked);
                    return 0;
                }
                step = dialogue.on_verified(false);
                break;
            case sim::LoginDialogue::Next::Register: {
                FUZZ_CHECK(!sim::user_name_problem(step.name) && !sim::password_problem(step.password));
                FUZZ_CHECK(taken.count(folded(step.name)) == 0 && folded(step.name) != "NEW");
                checked = step.name;
                const uint8_t answer = input.byte();
                step = dialogue.on_registered((answer & 1) != 0, (answer & 2) != 0);
                if ((answer & 1) != 0) {
                    FUZZ_CHECK(step.next == sim::LoginDialogue::Next::LoggedIn && step.name == checked);
                    return 0;
                }
                break;
            }
            case sim::LoginDialogue::Next::LoggedIn:
                FUZZ_CHECK(false);  // only a match or a filed account lets anyone in
                break;
            case sim::LoginDialogue::Next::HangUp:
                return 0;
        }
        if (step.text.find(sim::login_text::kRefused) != std::string::npos ||
            step.text.find(sim::login_text::kPasswordsDiffer) != std::string::npos) {
            ++refusals;
        }
        FUZZ_CHECK(refusals <= 3);
        if (refusals == 3) FUZZ_CHECK(step.next == sim::LoginDialogue::Next::HangUp);
    }
    return 0;
}
