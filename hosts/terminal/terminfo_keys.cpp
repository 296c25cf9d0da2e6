// Kept apart: <term.h> defines macros under common names (lines, columns, ...).
#include "hosts/terminal/terminfo_keys.h"

#include <curses.h>
#include <term.h>

namespace pc {

std::vector<std::pair<std::string, std::string>> terminfo_key_strings(const char* term) {
    static const char* const names[] = {
        "kcuu1", "kcud1", "kcub1", "kcuf1", "khome", "kend", "kpp",  "knp",  "kich1", "kdch1",
        "kbs",   "kcbt",  "kent",  "kb2",   "kf1",   "kf2",  "kf3",  "kf4",  "kf5",   "kf6",
        "kf7",   "kf8",   "kf9",   "kf10",  "kf11",  "kf12", "kf13", "kf14", "kf15",  "kf16",
        "kf17",  "kf18",  "kf19",  "kf20",  "kf21",  "kf22", "kf23", "kf24", "kfnd",  "kslt"};
    std::vector<std::pair<std::string, std::string>> keys;
    if (term == nullptr || *term == 0) return keys;
    // setupterm and set_curterm work through the library's global cur_term, so whatever entry was
    // current is kept here and put back on both ways out.
    TERMINAL* previous = cur_term;
    // With a place to store its error, setupterm returns; given null, it would print a message and
    // end the program.
    int error = 0;
    // No output and no terminal: only the entry is read.
    if (setupterm(const_cast<char*>(term), -1, &error) != OK) {
        set_curterm(previous);
        return keys;
    }
    for (const char* name : names) {
        const char* value = tigetstr(const_cast<char*>(name));
        // tigetstr gives null for a key this terminal lacks and -1 for a name that is no string
        // capability; neither may be read as text.
        if (value != nullptr && value != reinterpret_cast<const char*>(-1) && *value != 0)
            keys.emplace_back(name, value);
    }
    TERMINAL* ours = cur_term;
    // The earlier entry becomes current first, so that cur_term never points at the one freed
    // next.
    set_curterm(previous);
    del_curterm(ours);
    return keys;
}

}  // namespace pc
