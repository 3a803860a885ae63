// The browser terminal's page names the BBS it calls: its <title> is the system name from
// tollex.cfg, so a caller's tab and bookmark say which board it is.
#pragma once

#include <string>

namespace sim {

// `page` (index.html) with the text of its first <title> element replaced by `system_name`
// (CP437, as tollex.cfg holds it), turned into UTF-8 and escaped for HTML. The page unchanged
// when the name is empty or the page has no title.
std::string page_with_title(const std::string& page, const std::string& system_name);

}  // namespace sim
