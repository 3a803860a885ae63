// marrick-sim: the Marrick BBS host's machine for one door session.
#include <paywick_version.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "sim/host/account_commands.h"
#include "sim/host/bbs_directory.h"
#include "sim/host/options.h"
#include "sim/fronts/session.h"
#include "sim/fronts/ssh_front.h"
#include "sim/fronts/telnet_host.h"
#include "sim/host/who_file.h"

namespace {

int run(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const sim::ParsedCommandLine parsed = sim::parse_command_line(args);
    switch (parsed.kind) {
        case sim::ParsedCommandLine::Kind::Help:
            std::fputs(sim::usage_text().c_str(), stdout);
            return 0;
        case sim::ParsedCommandLine::Kind::Version:
            std::fputs("marrick-sim " PAYWICK_VERSION_TEXT "\n", stdout);
            return 0;
        case sim::ParsedCommandLine::Kind::Error:
            std::fprintf(stderr, "marrick-sim: %s; see marrick-sim --help\n", parsed.error.c_str());
            return sim::kExitCannotRun;
        case sim::ParsedCommandLine::Kind::UserShow:
            return sim::run_user_show(parsed.user_show);
        case sim::ParsedCommandLine::Kind::UserAdd:
            return sim::run_user_add(parsed.account);
        case sim::ParsedCommandLine::Kind::UserPasswd:
            return sim::run_user_passwd(parsed.account);
        case sim::ParsedCommandLine::Kind::UserKeyAdd:
            return sim::run_user_key_add(parsed.account);
        case sim::ParsedCommandLine::Kind::UserKeyList:
            return sim::run_user_key_list(parsed.account);
        case sim::ParsedCommandLine::Kind::UserKeyRemove:
            return sim::run_user_key_remove(parsed.account);
        case sim::ParsedCommandLine::Kind::UserSysopAdd:
            return sim::run_user_sysop_add(parsed.account);
        case sim::ParsedCommandLine::Kind::UserSysopRemove:
            return sim::run_user_sysop_remove(parsed.account);
        case sim::ParsedCommandLine::Kind::UserSysopList:
            return sim::run_user_sysop_list(parsed.account);
        case sim::ParsedCommandLine::Kind::Who:
            return sim::run_who(parsed.who.dir);
        case sim::ParsedCommandLine::Kind::SshKey:
            return sim::run_ssh_key(parsed.who.dir);
        case sim::ParsedCommandLine::Kind::Init:
            return sim::run_init(parsed.init);
        case sim::ParsedCommandLine::Kind::Check:
            return sim::run_check(parsed.check, sim::host_key_unfit);
        case sim::ParsedCommandLine::Kind::Run:
            break;
    }
    if (!parsed.run.listen.empty() || !parsed.run.ssh.empty() || !parsed.run.web.empty() || !parsed.run.console.empty()) {
        return sim::run_telnet_host(parsed.run);
    }
    return sim::run_session(parsed.run);
}

}  // namespace

// Every failure the host knows of comes back as a reason and ends in one line and 64. What the
// standard library alone may throw (out of memory, no thread to be had) ends the same way, not
// in an abort that a sysop's service manager takes for a crash.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& failed) {
        std::fprintf(stderr, "marrick-sim: cannot run: %s\n", failed.what());
        return sim::kExitCannotRun;
    }
}
