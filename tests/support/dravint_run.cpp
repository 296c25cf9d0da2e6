/*
 * Runs dravint through run_headless and turns the raw texts it left into events, code points and
 * file contents that tests can compare.
 */
#include "dravint_run.h"

#include "hosts/output/unicode.h"

namespace test {

namespace fs = std::filesystem;

std::u32string DravintRun::text_at(int row, int column, std::size_t length) const {
    const std::u32string& line = screen.at(row - 1);
    // A column past the row's end gives an empty string, while a row outside the screen throws
    // from at().
    return column - 1 < static_cast<int>(line.size()) ? line.substr(column - 1, length) : U"";
}

DravintRun run_dravint(const fs::path& dir, const std::string& keys, const std::vector<std::string>& settings) {
    DravintRun run;
    // Assigns the base part alone; the fields DravintRun adds are filled from it below.
    static_cast<HeadlessRun&>(run) = run_headless("dravint", dir, dir / "run", keys, settings);
    run.events = parse_trace(run.trace);
    for (const TraceEvent& e : run.events)
        if (e.ev == "read_key") run.keys_read.push_back(static_cast<int>(e.num("value")));
    for (const std::string& line : lines_of(run.screen_txt)) run.screen.push_back(pc::utf8_code_points(line));
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "run") run.files[e.path().filename().string()] = read_file(e.path());
    return run;
}

}  // namespace test
