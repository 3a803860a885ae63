#include "door/app/service_info.h"

#include <cstring>

#include "door/app/info_line.h"
#include "door/app/start_settings.h"
#include "door/app/text_rules.h"
#include "wire/host_contract.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"
#include "door/platform/door_state.h"
#include "door/platform/dos_file.h"

namespace app {

namespace {

// The caller's answer to the page prompt is cut to 5 characters: "quit" and one more.
constexpr uint16_t kAnswerLimit = 5;
constexpr int16_t kHeadingLines = 4;

struct InfoScreen {
    char line[kInfoLineRoom + 1] = {};
    char shown[kShownLineRoom + 1] = {};
    char piece[kPieceRoom + 1] = {};
    char answer[kAnswerLimit + 1] = {};
    bool line_open = false;  // the last line sent had no line end
    platform::DosFile file;
};

InfoScreen info;
const platform::StateRecord info_record{info};

const char* info_file(int index) {
    if (settings.variant == ServiceVariant::Harrowby) return "tollex.txt";
    return index == 0 ? "vorn10.txt" : "vorn25.txt";
}

// Read before every line: the host may change the caller's page length at any time.
int16_t screen_lines() {
    const uint8_t* record = host::caller_record_bytes();
    if (record == nullptr) return 0;
    return contract::load_s16(record + contract::user_record::kScreenLines);
}

// Pieces of at most 70 characters with nothing between them, so the line stays one line.
void send_in_pieces(const char* text, size_t length) {
    for (size_t at = 0; at < length; at += kPieceRoom) {
        const size_t take = length - at < kPieceRoom ? length - at : kPieceRoom;
        std::memcpy(info.piece, text + at, take);
        info.piece[take] = '\0';
        host::door_write(info.piece);
    }
}

// The page's lines; a page length of 0 or less means no paging: the whole file is one page.
void show_lines(int16_t used, const char* system_name) {
    int16_t count = used;
    while (!info.file.at_end) {
        const int16_t page = screen_lines();
        if (page > 0 && count >= page) return;
        const size_t read = platform::dos_read_line(info.file, info.line, sizeof info.line);
        if (read == 0) return;
        const InfoLine line = read_info_line(info.line, read, info.file.at_end);
        if (line.rest_dropped) platform::dos_skip_line(info.file);
        if (count < INT16_MAX) ++count;
        const size_t shown =
            build_shown_line(info.line, line.length, line.ends, system_name, info.shown);
        send_in_pieces(info.shown, shown);
        info.line_open = !line.ends;
    }
}

// A page that stops inside a line (a long line at the page's end, or a file whose last line
// fills the reader's room and has no line end) still leaves the prompt a line of its own.
void show_page(int16_t used, const char* system_name) {
    host::door_write("\x1b[1;37m");
    info.line_open = false;
    show_lines(used, system_name);
    if (info.line_open) host::door_write("\r");
}

}  // namespace

void show_service_info(const ServiceConfig& service, int index) {
    host::door_print("                \x1b[1;34mIntroducing the Linvara Service\r");
    host::door_print("                Brought to you by Brantwell\r");
    host::door_print(settings.variant == ServiceVariant::Vorn
                         ? "                Service by Corvane, Inc.\r"
                         : "                Service by Harrowby Technologies, Inc.\r");
    host::door_print("                    \x1b[1;31m<Please Read the Following>\r");
    const char* name = info_file(index);
    if (!platform::dos_open(info.file, name, platform::OpenOptions{})) {
        host::door_print("\x1b[1;31mHelp file '%s' not found.\r", name);
        return;
    }
    // The heading fills the first page's first lines; later pages are all text.
    int16_t used = kHeadingLines;
    for (;;) {
        show_page(used, service.system_name);
        used = 0;
        host::door_write("\x1b[1;36m[ENTER] to continue, 'quit' to stop> ");
        host::door_read_line(info.answer, kAnswerLimit);
        if (equal_folded(info.answer, "quit") || info.file.at_end) break;
    }
    platform::dos_close(info.file);
}

}  // namespace app
