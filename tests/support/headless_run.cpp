/*
 * Runs a program in a child process with scripted keys and loads what it left into a HeadlessRun.
 * run_headless prepares the script, environment and argument arrays, forks, waits for the end and
 * then reads the output and dump files. ch, attr, cells and rows work on those loaded strings, not
 * on the files. The wait has no deadline, so the script has to bring the program to its end.
 */
#include "headless_run.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"

namespace test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a dump that was not written shows as
// empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::uint8_t HeadlessRun::ch(int column, int row) const {
    // A cell is two bytes, character then attribute, in rows of 80: column 3 of row 2 starts at
    // (80 + 2) * 2 = 164. Past the end of the dump, at() throws.
    return static_cast<std::uint8_t>(text_bin.at(((row - 1) * 80 + (column - 1)) * 2));
}

std::uint8_t HeadlessRun::attr(int column, int row) const {
    return static_cast<std::uint8_t>(text_bin.at(((row - 1) * 80 + (column - 1)) * 2 + 1));
}

std::string HeadlessRun::cells(int row, int from, int to) const {
    std::string s;
    for (int x = from; x <= to; ++x) s += static_cast<char>(ch(x, row));
    return s;
}

std::vector<std::string> HeadlessRun::rows() const {
    std::vector<std::string> rows = lines_of(screen_txt);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

HeadlessRun run_headless(const std::string& program, const fs::path& dir, const fs::path& work,
                         const std::string& keys, const std::vector<std::string>& settings,
                         const std::vector<std::string>& args, std::uint64_t file_bytes_limit) {
    HeadlessRun run;
    fs::create_directories(work);
    run.dump = work / "dump";
    // The temporary stream closes with this statement, so the script is written out before the
    // child starts.
    std::ofstream(work / "keys.txt") << keys;

    std::vector<std::string> added = {"PC_HOST=headless", "PC_KEYS=" + (work / "keys.txt").string(),
                                      "PC_DUMP=" + run.dump.string()};
    added.insert(added.end(), settings.begin(), settings.end());
    std::vector<std::string> env = child_environment(added);

    const std::string path = std::string(KELWARN_BUILD_DIR) + "/" + program;
    std::vector<std::string> argv_strings = {path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    // Both arrays point into argv_strings and env, which must stay unchanged until exec.
    const auto argv = exec_array(argv_strings);
    const auto envp = exec_array(env);

    const std::string out_path = (work / "stdout.txt").string();
    const std::string err_path = (work / "stderr.txt").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(in, 0) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        if (file_bytes_limit > 0) {
            // A write past the limit fails (EFBIG) instead of ending the process.
            signal(SIGXFSZ, SIG_IGN);
            // The limit and the ignored signal both carry over execve, so they bind the program
            // and not the test process.
            const rlimit limit{file_bytes_limit, file_bytes_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    // Here exit_code stays -1 and the texts stay empty.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    run.screen_txt = read_file(run.dump / "screen.txt");
    run.text_bin = read_file(run.dump / "text.bin");
    run.trace = read_file(run.dump / "trace.jsonl");
    return run;
}

}  // namespace test
