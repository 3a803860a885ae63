// The program-wide settings fixed at start.
#pragma once

#include <cstdint>
#include <ctime>

namespace app {

enum class ServiceVariant : uint8_t { Harrowby, Vorn };

// A configuration path may be as long as a DOS path the user can type: 255 characters. A
// longer argument is refused rather than cut, since a cut path names another file.
constexpr size_t kConfigPathMax = 255;

struct StartSettings {
    ServiceVariant variant = ServiceVariant::Harrowby;
    char config_path[kConfigPathMax + 1] = {};
    std::tm start_time{};
    int mask_length = 14;
    bool is_manager = false;
};

extern StartSettings settings;

}  // namespace app
