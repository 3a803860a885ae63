// What marrick-sim's command line offers, written out at build time from the tables its parser
// uses: the shell's completion that is installed, and the lists the manual is checked against.
//   command_line_lists bash       the bash completion for marrick-sim
//   command_line_lists options    every option of a run and of each command, "NAME VALUE" a line
//   command_line_lists commands   each command's synopsis, one a line
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/host/options.h"

namespace {

// How the shell completes an option's value, from the name the value has in the usage.
const char* value_completion(const std::string& value) {
    // These are compgen's own flags, -d for directories and -f for file names, and print_bash
    // pastes them into the script as they stand. The match is exact: a value named OUTDIR would
    // fall through to the empty string.
    if (value == "DIR") return "-d";
    if (value == "FILE") return "-f";
    return "";  // a number, a name, a text: nothing to offer
}

// The space goes in front of a word, and only once the text holds something, so "a" and "b" give
// "a b" with no space at either end, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Gathers the option tables first, then groups the options by how their value completes, then
// prints the script in three pieces: the arrays and the head of a case, one arm for each group,
// and the rest of the function.
void print_bash() {
    std::vector<std::string> run_names;
    // Every option's value, of a run and of the commands alike: a name means one thing throughout.
    std::map<std::string, std::string> values;
    for (const sim::OptionSummary& option : sim::run_options()) {
        run_names.push_back(option.name);
        // A run option without a value stays out of the map; an arm for it would make the script
        // return before offering the words that may follow. For a name met twice, emplace keeps
        // the first value.
        if (!option.value.empty()) values.emplace(option.name, option.value);
    }
    std::vector<std::string> command_words, command_options, command_operands;
    for (const sim::CommandSummary& command : sim::commands()) {
        std::vector<std::string> names;
        for (const sim::OptionSummary& option : command.options) {
            names.push_back(option.name);
            values.emplace(option.name, option.value);
        }
        // The three lists run in parallel: the script uses one index k for all of them. The quotes
        // keep a command of several words as one array element, and an empty operand or option
        // list still holds its place as "".
        command_words.push_back("\"" + command.words + "\"");
        command_options.push_back("\"" + joined(names) + "\"");
        command_operands.push_back("\"" + command.operands + "\"");
    }
    std::map<std::string, std::vector<std::string>> by_completion;
    for (const auto& [name, value] : values) by_completion[value_completion(value)].push_back(name);

    // This text is a printf format: a percent sign meant for the shell would have to be doubled.
    // It ends inside an open case, which the last printf closes with esac.
    std::printf(
        "# bash completion for marrick-sim: made from its option table when it was built.\n"
        "_marrick_sim_commands=(%s)\n"
        "_marrick_sim_command_options=(%s)\n"
        "_marrick_sim_command_operands=(%s)\n"
        "_marrick_sim_run_options=\"%s\"\n"
        "\n"
        "_marrick_sim_offer() {  # _marrick_sim_offer COMPGEN-ARGS...: the matches, one a word\n"
        "    mapfile -t COMPREPLY < <(compgen \"$@\" -- \"$cur\")\n"
        "}\n"
        "\n"
        "_marrick_sim() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i k\n"
        "    COMPREPLY=()\n"
        "    # After -- come the door and its own arguments.\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        [[ ${COMP_WORDS[i]} == -- ]] && { _marrick_sim_offer -f; return 0; }\n"
        "    done\n"
        "    case $prev in\n",
        joined(command_words).c_str(), joined(command_options).c_str(), joined(command_operands).c_str(),
        joined(run_names).c_str());
    // Options that complete alike share an arm: --a and --b under -d become "--a|--b)
    // _marrick_sim_offer -d; return 0 ;;". With an empty completion the arm returns while
    // COMPREPLY is still empty, so nothing is offered.
    for (const auto& [completion, names] : by_completion) {
        std::string pattern;
        for (const std::string& name : names) pattern += (pattern.empty() ? "" : "|") + name;
        if (completion.empty()) {
            std::printf("        %s) return 0 ;;\n", pattern.c_str());
        } else {
            std::printf("        %s) _marrick_sim_offer %s; return 0 ;;\n", pattern.c_str(), completion.c_str());
        }
    }
    // typed holds the words between the program's name and the cursor. With commands "x y" and "x
    // z" and x typed, next collects y and z, each once. The first command whose words are all
    // typed returns at once, so table order matters if one command's words begin another's.
    std::printf(
        "    esac\n"
        "    local typed=(\"${COMP_WORDS[@]:1:COMP_CWORD-1}\") words next=()\n"
        "    for k in \"${!_marrick_sim_commands[@]}\"; do\n"
        "        read -ra words <<<\"${_marrick_sim_commands[k]}\"\n"
        "        if ((${#typed[@]} >= ${#words[@]})) && [[ \"${typed[*]:0:${#words[@]}}\" == \"${words[*]}\" ]]; then\n"
        "            # A command named whole: its options, or a directory where it takes one.\n"
        "            if [[ $cur != -* && \" ${_marrick_sim_command_operands[k]} \" == *\" DIR \"* ]]; then\n"
        "                _marrick_sim_offer -d\n"
        "            else\n"
        "                _marrick_sim_offer -W \"${_marrick_sim_command_options[k]}\"\n"
        "            fi\n"
        "            return 0\n"
        "        fi\n"
        "        if [[ \"${words[*]:0:${#typed[@]}} \" == \"${typed[*]} \"* && \" ${next[*]} \" != *\" ${words[${#typed[@]}]} \"* ]]; then\n"
        "            next+=(\"${words[${#typed[@]}]}\")\n"
        "        fi\n"
        "    done\n"
        "    # Part of a command's words typed: the words that may follow. None typed: the first\n"
        "    # words and a run's options. Otherwise a run.\n"
        "    if ((${#typed[@]} == 0)); then\n"
        "        _marrick_sim_offer -W \"${next[*]} $_marrick_sim_run_options\"\n"
        "    elif ((${#next[@]} > 0)); then\n"
        "        _marrick_sim_offer -W \"${next[*]}\"\n"
        "    else\n"
        "        _marrick_sim_offer -W \"$_marrick_sim_run_options\"\n"
        "    fi\n"
        "}\n"
        "complete -F _marrick_sim marrick-sim\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc == 2 ? argv[1] : "";
    if (what == "bash") {
        print_bash();
    } else if (what == "options") {
        // The key is the whole line, not the name: an option shared by several commands is listed
        // once, but the same name with another value gets its own line. Lines come out in table
        // order, not sorted.
        std::set<std::string> printed;
        const auto print = [&printed](const sim::OptionSummary& o) {
            const std::string line = o.name + (o.value.empty() ? "" : " " + o.value);
            if (printed.insert(line).second) std::printf("%s\n", line.c_str());
        };
        for (const sim::OptionSummary& option : sim::run_options()) print(option);
        for (const sim::CommandSummary& command : sim::commands()) {
            for (const sim::OptionSummary& option : command.options) print(option);
        }
    } else if (what == "commands") {
        for (const sim::CommandSummary& command : sim::commands()) std::printf("%s\n", sim::synopsis(command).c_str());
    } else {
        // A missing, extra or unknown argument ends here; the usage goes to stderr, so a
        // redirected list stays empty and the exit status tells the caller.
        std::fprintf(stderr, "usage: command_line_lists bash|options|commands\n");
        return 64;
    }
    return 0;
}
