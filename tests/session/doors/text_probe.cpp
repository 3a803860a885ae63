// A door for session tests of the host's text request, which no menu path asks: it starts as
// paywick does, asks for the text, shows what came back, and reads one more line to show it.
#include "door/app/program_start.h"
#include "wire/host_contract.h"
#include "door/link/terminal.h"

namespace {

// What door_text_request fills: a reply's text and its zero.
char text[contract::message::kReplyReceiveSize - 4];
// The one line read after: the menu's own limit is plenty.
char answer[41];

}  // namespace

int main() {
    app::start_door();
    const int length = host::door_text_request(text);
    host::door_print("text %d '%s'\r", length, text);
    host::door_read_line(answer, 40);
    host::door_print("next line: %s\r", answer);
    host::door_exit(0);
}
