// The renderer's script tests: each file in tests/newsview/scripts/ is a list of cases,
// bytes pushed in and the cursor and cells expected, one case a few lines.
//
//   # a comment                       (blank lines and comments are skipped)
//   !what the case shows              a case: a fresh page of 1500 blank lines
//   PUSH "ab\e[C" "x"*3               one block of bytes (the strings one after the other)
//   FILE newsview/news1197.klw        a file of the project, in 4096-byte blocks as newsview reads it
//   ?cursor = 4,1                     the cursor's column and row, from 1
//   ?attr = 1F                        the attribute of the next cell written (hex)
//   ?lines = 3                        the line count
//   ?row 2 = "ab x"                   the characters of row 2, trailing blanks left out
//   ?attrs 2 = 07*3 1F                the attributes of row 2 from column 1, in runs; the rest 07
//
// At the end of a case every row that no "?row" names holds blanks only, and every row
// that no "?attrs" names attribute 07 only. In strings, \e is ESC, \r \n \t \b \f \0 \\ \"
// and \xHH are what they are in C, and any other character stands for the CP437 byte that
// shows it ("█" is 0xDB, "☺" is 0x01); "s"*N is s N times. A failing case is written out
// again with its page as it now is, in a file beside the build that the failure names.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "hosts/output/unicode.h"
#include "newsview/news_renderer.h"

namespace {

namespace fs = std::filesystem;

const fs::path script_dir = KELWARN_SOURCE_DIR "/tests/newsview/scripts";

// --- reading a line

struct Reader {
    std::string_view rest;
    std::string error;

    bool fail(const std::string& what) {
        if (error.empty()) error = what;
        return false;
    }
    void skip_blanks() {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    }
    bool at_end() {
        skip_blanks();
        return rest.empty();
    }
    bool take(std::string_view word) {
        skip_blanks();
        if (rest.substr(0, word.size()) != word) return fail("expected \"" + std::string(word) + "\"");
        rest.remove_prefix(word.size());
        return true;
    }
    bool number(int& out, int base = 10) {
        skip_blanks();
        std::size_t used = 0;
        try {
            out = std::stoi(std::string(rest), &used, base);
        } catch (const std::exception&) {
            return fail("expected a number");
        }
        rest.remove_prefix(used);
        return true;
    }
    bool hex_byte(std::uint8_t& out) {
        skip_blanks();
        if (rest.size() < 2 || !std::isxdigit(static_cast<unsigned char>(rest[0])) ||
            !std::isxdigit(static_cast<unsigned char>(rest[1])))
            return fail("expected two hex digits");
        out = static_cast<std::uint8_t>(std::stoi(std::string(rest.substr(0, 2)), nullptr, 16));
        rest.remove_prefix(2);
        return true;
    }
    // "*N" after a string or an attribute; 1 without one.
    bool repeat(int& n) {
        n = 1;
        if (rest.empty() || rest.front() != '*') return true;
        rest.remove_prefix(1);
        return number(n) && (n >= 0 || fail("a negative repeat"));
    }
    // One quoted string, its escapes and characters turned into CP437 bytes.
    bool string(std::string& out) {
        if (!take("\"")) return false;
        std::string bytes;
        for (;;) {
            if (rest.empty()) return fail("a string without its closing quote");
            const char c = rest.front();
            if (c == '"') break;
            if (c == '\\') {
                if (rest.size() < 2) return fail("a lone backslash");
                const char e = rest[1];
                rest.remove_prefix(2);
                switch (e) {
                case 'e': bytes += '\x1b'; break;
                case 'r': bytes += '\r'; break;
                case 'n': bytes += '\n'; break;
                case 't': bytes += '\t'; break;
                case 'b': bytes += '\b'; break;
                case 'f': bytes += '\f'; break;
                case '0': bytes += '\0'; break;
                case '\\': bytes += '\\'; break;
                case '"': bytes += '"'; break;
                case 'x': {
                    std::uint8_t b;
                    if (!hex_byte(b)) return false;
                    bytes += static_cast<char>(b);
                    break;
                }
                default: return fail(std::string("an unknown escape \\") + e);
                }
            } else if (static_cast<unsigned char>(c) < 0x80) {
                bytes += c;
                rest.remove_prefix(1);
            } else {
                // One UTF-8 character, the glyph of a CP437 byte.
                std::size_t n = 1;
                while (n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
                const auto points = pc::utf8_code_points(rest.substr(0, n));
                const int b = points.size() == 1 ? pc::unicode_to_cp437(points[0]) : -1;
                if (b < 0) return fail("a character CP437 does not show: " + std::string(rest.substr(0, n)));
                bytes += static_cast<char>(b);
                rest.remove_prefix(n);
            }
        }
        rest.remove_prefix(1);
        int n;
        if (!repeat(n)) return false;
        for (int i = 0; i < n; ++i) out += bytes;
        return true;
    }
    // Strings one after the other, to the end of the line.
    bool strings(std::string& out) {
        while (!at_end())
            if (!string(out)) return false;
        return true;
    }
};

// --- writing the page as script lines

std::string script_string(std::string_view cp437) {
    std::string out = "\"";
    for (const char c : cp437) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') out += std::string("\\") + c;
        else if (b == 0) out += "\\0";
        else if (b >= 0x20 && b < 0x7F) out += c;
        else out += pc::cp437_to_utf8(std::string_view(&c, 1));
    }
    return out + "\"";
}

std::string hex(std::uint8_t b) {
    const char* digits = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 15]};
}

// Runs of attributes from column 1; the last run left out when it is of 07 and `whole` is not asked.
std::string attr_runs(const std::uint8_t* cells, bool whole = false) {
    std::vector<std::pair<std::uint8_t, int>> runs;
    for (int column = 0; column < 80; ++column) {
        const std::uint8_t a = cells[column * 2 + 1];
        if (!runs.empty() && runs.back().first == a) ++runs.back().second;
        else runs.push_back({a, 1});
    }
    if (!whole && runs.back().first == 0x07) runs.pop_back();
    std::string out;
    for (const auto& [a, n] : runs) out += (out.empty() ? "" : " ") + hex(a) + (n > 1 ? "*" + std::to_string(n) : "");
    return out;
}

// --- one case

struct Case {
    std::string title;
    int line = 0;
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(virtual_screen_bytes, 0xEE);
    AnsiRenderer renderer{screen.data(), virtual_screen_lines};
    std::vector<std::string> inputs;  // its PUSH and FILE lines
    std::set<int> rows_named, attrs_named;
    bool failed = false;

    const std::uint8_t* row_cells(int row) const { return screen.data() + (row - 1) * virtual_line_bytes; }
    std::string row_text(int row) const {
        std::string s;
        for (int c = 0; c < 80; ++c) s += static_cast<char>(row_cells(row)[c * 2]);
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }

    std::string as_script() const {
        std::ostringstream out;
        out << "?cursor = " << renderer.cursor_column() << "," << renderer.cursor_row() << "\n"
            << "?attr = " << hex(renderer.current_attr()) << "\n"
            << "?lines = " << renderer.line_count() << "\n";
        for (int row = 1; row <= virtual_screen_lines; ++row) {
            if (const std::string text = row_text(row); !text.empty())
                out << "?row " << row << " = " << script_string(text) << "\n";
            if (const std::string runs = attr_runs(row_cells(row)); !runs.empty())
                out << "?attrs " << row << " = " << runs << "\n";
        }
        return out.str();
    }
};

class ScriptRun {
public:
    explicit ScriptRun(const fs::path& script) : script_(script), file_(script.string()) {}

    void run() {
        std::ifstream in(script_);
        ASSERT_TRUE(in) << "cannot read " << script_;
        std::string text;
        int line_number = 0;
        int cases = 0;
        while (std::getline(in, text)) {
            ++line_number;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            const std::string_view line = text;
            if (line.find_first_not_of(' ') == std::string_view::npos || line.front() == '#') continue;
            if (line.front() == '!') {
                finish();
                current_ = std::make_unique<Case>();
                current_->title = std::string(line.substr(1));
                current_->line = line_number;
                ++cases;
                continue;
            }
            if (!current_) {
                ADD_FAILURE_AT(file_.c_str(), line_number) << "a line before the first case (\"!...\")";
                continue;
            }
            Reader reader{line.substr(line.find_first_not_of(' ')), {}};
            if (!step(reader, line_number))
                fail(line_number) << "cannot read \"" << line << "\": " << reader.error;
        }
        finish();
        EXPECT_GT(cases, 0) << script_ << " holds no case";
    }

private:
    fs::path script_;
    std::string file_;
    std::unique_ptr<Case> current_;

    // Failures are added when their case ends, each at its line of the script and named
    // after its case.
    struct Pending {
        int line;
        ::testing::Message message;
    };
    std::vector<Pending> pending_;

    ::testing::Message& fail(int line_number) {
        current_->failed = true;
        pending_.push_back({line_number, {}});
        return pending_.back().message << "(" << current_->title << ") ";
    }

    void flush() {
        for (const auto& p : pending_) ADD_FAILURE_AT(file_.c_str(), p.line) << p.message;
        pending_.clear();
    }

    bool step(Reader& r, int line_number) {
        Case& c = *current_;
        if (r.rest.substr(0, 4) == "PUSH" || r.rest.substr(0, 4) == "FILE") c.inputs.emplace_back(r.rest);
        if (r.rest.substr(0, 4) == "PUSH") {
            r.rest.remove_prefix(4);
            std::string bytes;
            if (!r.strings(bytes)) return false;
            if (bytes.size() > 0xFFFF) return r.fail("more than one block can hold");
            c.renderer.render_block(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<std::uint16_t>(bytes.size()));
            return true;
        }
        if (r.rest.substr(0, 4) == "FILE") {
            r.rest.remove_prefix(4);
            r.skip_blanks();
            const fs::path path = fs::path(KELWARN_SOURCE_DIR) / std::string(r.rest);
            if (!fs::is_regular_file(path)) return r.fail("no file " + path.string());
            const std::string bytes = test::read_file(path);
            render_news_bytes(c.renderer, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            return true;
        }
        if (!r.take("?")) return false;
        if (r.rest.substr(0, 6) == "cursor") {
            int column, row;
            r.rest.remove_prefix(6);
            if (!(r.take("=") && r.number(column) && r.take(",") && r.number(row) && r.at_end())) return false;
            if (c.renderer.cursor_column() != column || c.renderer.cursor_row() != row)
                expect(line_number, "cursor", std::to_string(c.renderer.cursor_column()) + "," + std::to_string(c.renderer.cursor_row()),
                       std::to_string(column) + "," + std::to_string(row));
            return true;
        }
        if (r.rest.substr(0, 5) == "attrs") {
            int row;
            r.rest.remove_prefix(5);
            if (!(r.number(row) && r.take("="))) return false;
            if (row < 1 || row > virtual_screen_lines) return r.fail("no row " + std::to_string(row));
            std::vector<std::uint8_t> want;
            while (!r.at_end()) {
                std::uint8_t a;
                int n;
                if (!(r.hex_byte(a) && r.repeat(n))) return false;
                want.insert(want.end(), n, a);
            }
            if (want.size() > 80) return r.fail("more than 80 attributes");
            want.resize(80, 0x07);
            std::vector<std::uint8_t> got;
            for (int column = 0; column < 80; ++column) got.push_back(c.row_cells(row)[column * 2 + 1]);
            if (got != want)
                expect(line_number, "attrs " + std::to_string(row), attr_runs(c.row_cells(row), true), attr_text(want));
            c.attrs_named.insert(row);
            return true;
        }
        if (r.rest.substr(0, 4) == "attr") {
            std::uint8_t a;
            r.rest.remove_prefix(4);
            if (!(r.take("=") && r.hex_byte(a) && r.at_end())) return false;
            if (c.renderer.current_attr() != a) expect(line_number, "attr", hex(c.renderer.current_attr()), hex(a));
            return true;
        }
        if (r.rest.substr(0, 5) == "lines") {
            int n;
            r.rest.remove_prefix(5);
            if (!(r.take("=") && r.number(n) && r.at_end())) return false;
            if (c.renderer.line_count() != n) expect(line_number, "lines", std::to_string(c.renderer.line_count()), std::to_string(n));
            return true;
        }
        if (r.rest.substr(0, 3) == "row") {
            int row;
            std::string want;
            r.rest.remove_prefix(3);
            if (!(r.number(row) && r.take("=") && r.strings(want))) return false;
            if (row < 1 || row > virtual_screen_lines) return r.fail("no row " + std::to_string(row));
            if (want.size() > 80) return r.fail("more than 80 characters");
            want.erase(want.find_last_not_of(' ') + 1);
            if (c.row_text(row) != want) expect(line_number, "row " + std::to_string(row), script_string(c.row_text(row)), script_string(want));
            c.rows_named.insert(row);
            return true;
        }
        return r.fail("not a line of a script");
    }

    static std::string attr_text(const std::vector<std::uint8_t>& attrs) {
        std::vector<std::uint8_t> cells;
        for (const std::uint8_t a : attrs) cells.insert(cells.end(), {0x20, a});
        return attr_runs(cells.data(), true);
    }

    void expect(int line_number, const std::string& what, const std::string& got, const std::string& want) {
        fail(line_number) << what << " is " << got << ", expected " << want;
    }

    // The end of a case: the rows it did not name are blank, and a failed case leaves
    // its page beside the build.
    void finish() {
        if (!current_) return;
        Case& c = *current_;
        for (int row = 1; row <= virtual_screen_lines; ++row) {
            if (!c.rows_named.count(row) && !c.row_text(row).empty())
                fail(c.line) << "row " << row << " is " << script_string(c.row_text(row)) << ", expected blank";
            if (!c.attrs_named.count(row) && !attr_runs(c.row_cells(row)).empty())
                fail(c.line) << "attrs " << row << " is " << attr_runs(c.row_cells(row), true) << ", expected 07*80";
        }
        if (c.failed) {
            const fs::path now = fs::path(KELWARN_BUILD_DIR) / "renderer-scripts" /
                                 (script_.stem().string() + "-" + std::to_string(c.line) + ".now");
            fs::create_directories(now.parent_path());
            std::ofstream out(now);
            out << "!" << c.title << "\n";
            for (const std::string& input : c.inputs) out << input << "\n";
            out << c.as_script();
            fail(c.line) << "the page as it now is: " << now.string();
        }
        flush();
        current_.reset();
    }
};

std::vector<fs::path> scripts() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(script_dir, ec))
        if (entry.path().extension() == ".test") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

class RendererScript : public ::testing::TestWithParam<fs::path> {};

TEST_P(RendererScript, Passes) { ScriptRun(GetParam()).run(); }

INSTANTIATE_TEST_SUITE_P(, RendererScript, ::testing::ValuesIn(scripts()),
                         [](const ::testing::TestParamInfo<fs::path>& script) {
                             std::string name = script.param.stem().string();
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

TEST(RendererScripts, AreThere) { EXPECT_FALSE(scripts().empty()) << "no scripts in " << script_dir; }

}  // namespace
