/*
 * Puts the escaped system name between the first title tag and the closing tag after it; the rest
 * of the page is copied as it stands.
 */
#include "sim/fronts/web_page_title.h"

#include "sim/terminal/cp437.h"

namespace sim {

std::string page_with_title(const std::string& page, const std::string& system_name) {
    constexpr char kOpen[] = "<title>";
    const size_t open = page.find(kOpen);
    // sizeof counts the ending NUL, so one comes off: the tag is 7 characters, and one found at
    // 100 puts `from` at 107.
    const size_t from = open == std::string::npos ? open : open + sizeof kOpen - 1;
    const size_t to = from == std::string::npos ? from : page.find("</title>", from);
    if (system_name.empty() || to == std::string::npos) return page;
    std::string title;
    for (const char c : system_name) {
        switch (c) {
            case '&': title += "&amp;"; break;
            case '<': title += "&lt;"; break;
            case '>': title += "&gt;"; break;
            case '"': title += "&quot;"; break;
            case '\'': title += "&#39;"; break;
            default: title += cp437::to_utf8(static_cast<uint8_t>(c));
        }
    }
    return page.substr(0, from) + title + page.substr(to);
}

}  // namespace sim
