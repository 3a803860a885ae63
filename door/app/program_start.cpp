#include "door/app/program_start.h"

#include <cstring>

#include "door/app/text_rules.h"
#include "door/calendar/calendar.h"
#include "wire/host_contract.h"
#include "door/link/host_link.h"
#include "door/link/record_request.h"
#include "door/link/terminal.h"

namespace app {

bool read_command_line(int argc, const char* const* argv, StartSettings& out) {
    bool vorn = false;
    const char* path = nullptr;
    for (int i = argc - 1; i >= 1; --i) {
        if (equal_folded(argv[i], "/vorn")) {
            vorn = true;
        } else {
            path = argv[i];
        }
    }
    // Only the path that stays is ever opened, so only its length can matter.
    if (path != nullptr && std::strlen(path) > kConfigPathMax) return false;
    if (vorn) out.variant = ServiceVariant::Vorn;
    if (path != nullptr) copy_text(out.config_path, sizeof out.config_path, path);
    return true;
}

int mask_length_for(const char* version) {
    return std::strcmp(version, contract::kFirstLongMaskVersion) < 0 ? 13 : 14;
}

bool caller_is_manager(const ServiceConfig& service, const uint8_t* record) {
    namespace ur = contract::user_record;
    if ((contract::load_u32(record + ur::kFlags6) & ur::kManagerBit) != 0) return true;
    if (service.manager_name[0] == '\0') return false;
    // The record's name field need not end within its 32 bytes: at most 31 characters count.
    const char* manager = service.manager_name;
    const uint8_t* name = record + ur::kUserName;
    for (size_t i = 0; i < ur::kUserNameSize - 1; ++i) {
        const char c = static_cast<char>(name[i]);
        if (fold_upper(manager[i]) != fold_upper(c)) return false;
        if (c == '\0') return true;
    }
    return manager[ur::kUserNameSize - 1] == '\0';
}

void start_door() {
    host::door_attach();
    if (host::door_host_version(host::link.host_version) == 0) host::door_exit(0);
    // The machine's clock is the one that counts; read so that midnight cannot fall between the
    // date and the time of the log lines' date.
    settings.start_time = calendar::local_time_of(calendar::read_dos_clock());
    settings.mask_length = mask_length_for(host::link.host_version);
    load_config(config);
    const uint8_t* record = host::caller_record_bytes();
    settings.is_manager = record != nullptr && caller_is_manager(config, record);
    host::door_print("\x1b[2J\r");
}

}  // namespace app
