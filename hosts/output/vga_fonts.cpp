#include "hosts/output/vga_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "hosts/output/printable.h"
#include "hosts/settings/settings.h"
#include "machine/cp437.h"

namespace pc {
namespace {

constexpr const char* default_font_dir = "/usr/share/consolefonts";
constexpr std::size_t max_file_bytes = 4u << 20;  // far above any console font

// Tried in this order where fonts cover CP437 equally well. Uni2, Lat15 and Uni1 list
// double box lines under their single-line glyphs and triangles under arrows; the Full*
// sets draw them properly, so they usually win on coverage.
constexpr std::array<std::string_view, 7> candidates_16 = {
    "default8x16.psfu.gz", "default8x16.psf.gz", "FullGreek-VGA16.psf.gz",
    "FullCyrSlav-VGA16.psf.gz", "Uni2-VGA16.psf.gz", "Lat15-VGA16.psf.gz",
    "Uni1-VGA16.psf.gz",
};
constexpr std::array<std::string_view, 5> candidates_8 = {
    "FullGreek-VGA8.psf.gz", "FullCyrSlav-VGA8.psf.gz", "Uni2-VGA8.psf.gz",
    "Lat15-VGA8.psf.gz",     "Uni1-VGA8.psf.gz",
};
// The 8-line fonts above list CP437's Greek letters under glyphs of other characters
// (π shows as ≡, Γ as ├, σ as ≤); those come scaled from the 16-line font instead.
constexpr std::array<std::uint8_t, 12> misdrawn_in_candidates_8 = {
    0xE0, 0xE2, 0xE3, 0xE4, 0xE5, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xED, 0xEE,
};

// Code points fonts use for the same shape when they lack the one in the CP437 table.
struct Alternate {
    std::uint8_t code;
    char32_t code_point;
};
constexpr std::array<Alternate, 13> alternates = {{
    {0x10, 0x25B6}, {0x10, 0x25B8},  // ► as ▶ ▸
    {0x11, 0x25C0}, {0x11, 0x25C2},  // ◄ as ◀ ◂
    {0xE1, 0x03B2},                  // ß as β, which the PC glyph resembles
    {0xE4, 0x2211},                  // Σ as ∑
    {0xE6, 0x03BC},                  // µ as μ
    {0xEA, 0x2126},                  // Ω as the ohm sign
    {0xED, 0x03D5}, {0xED, 0x2205},  // φ as ϕ ∅
    {0xEE, 0x2208}, {0xEE, 0x03F5},  // ε as ∈ ϵ
    {0xFE, 0x25AA},                  // ■ as ▪
}};

// Codes that are blank on a VGA; several of them sharing one glyph is no approximation.
constexpr bool blank_code(int c) { return c == 0x00 || c == 0x20 || c == 0xFF; }

struct PsfFont {
    int height = 0;
    int glyph_count = 0;
    std::vector<std::uint8_t> rows;              // glyph g, line y at g*height+y; 8 dots wide
    std::unordered_map<char32_t, int> glyph_of;  // first glyph listed for a code point
    bool has_unicode_table = false;

    std::span<const std::uint8_t> glyph(int g) const {
        return std::span(rows).subspan(static_cast<std::size_t>(g) * height,
                                       static_cast<std::size_t>(height));
    }
};

// gzread passes files that are not compressed through unchanged. Only a regular file is
// read, opened without blocking: a FIFO under a font's name cannot hold the start.
std::optional<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    gzFile file = gzdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::array<std::uint8_t, 65536> chunk;
    bool ok = true;
    for (;;) {
        int n = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (n < 0 || data.size() + static_cast<std::size_t>(n) > max_file_bytes) {
            ok = false;
            break;
        }
        if (n == 0) break;
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
    }
    gzclose(file);
    if (!ok) return std::nullopt;
    return data;
}

std::uint32_t le32(std::span<const std::uint8_t> d, std::size_t at) {
    return static_cast<std::uint32_t>(d[at]) | static_cast<std::uint32_t>(d[at + 1]) << 8 |
           static_cast<std::uint32_t>(d[at + 2]) << 16 |
           static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// PSF1: 4-byte header, 256 or 512 glyphs 8 dots wide, then optionally per glyph a list
// of UCS-2 code points; 0xFFFE starts combining sequences, 0xFFFF ends the glyph's list.
std::optional<PsfFont> parse_psf1(std::span<const std::uint8_t> d) {
    constexpr std::uint8_t mode_512 = 0x01, mode_has_tab = 0x02, mode_has_seq = 0x04;
    if (d.size() < 4 || d[0] != 0x36 || d[1] != 0x04) return std::nullopt;
    PsfFont font;
    font.height = d[3];
    font.glyph_count = (d[2] & mode_512) ? 512 : 256;
    std::size_t bitmap_end = 4 + static_cast<std::size_t>(font.glyph_count) * font.height;
    if (font.height == 0 || d.size() < bitmap_end) return std::nullopt;
    font.rows.assign(d.begin() + 4, d.begin() + static_cast<std::ptrdiff_t>(bitmap_end));
    font.has_unicode_table = (d[2] & (mode_has_tab | mode_has_seq)) != 0;
    if (!font.has_unicode_table) return font;

    std::size_t at = bitmap_end;
    for (int g = 0; g < font.glyph_count && at + 2 <= d.size(); ++g) {
        bool in_sequences = false;
        while (at + 2 <= d.size()) {
            char32_t u = static_cast<char32_t>(d[at] | d[at + 1] << 8);
            at += 2;
            if (u == 0xFFFF) break;
            if (u == 0xFFFE) in_sequences = true;
            else if (!in_sequences) font.glyph_of.try_emplace(u, g);
        }
    }
    return font;
}

// PSF2: 32-byte little-endian header, glyphs, then optionally per glyph UTF-8 code
// points; 0xFE starts combining sequences, 0xFF ends the glyph's list.
std::optional<PsfFont> parse_psf2(std::span<const std::uint8_t> d) {
    constexpr std::uint32_t flag_has_unicode_table = 0x01;
    if (d.size() < 32 || le32(d, 0) != 0x864AB572u) return std::nullopt;
    std::uint32_t header_size = le32(d, 8), flags = le32(d, 12), length = le32(d, 16),
                  char_size = le32(d, 20), height = le32(d, 24), width = le32(d, 28);
    // Only 8-dot fonts fit the character generator.
    if (width != 8 || height == 0 || height > 64 || char_size != height ||
        length == 0 || length > 65536 || header_size < 32) {
        return std::nullopt;
    }
    std::uint64_t bitmap_end = std::uint64_t{header_size} + std::uint64_t{length} * char_size;
    if (d.size() < bitmap_end) return std::nullopt;
    PsfFont font;
    font.height = static_cast<int>(height);
    font.glyph_count = static_cast<int>(length);
    font.rows.assign(d.begin() + header_size, d.begin() + static_cast<std::ptrdiff_t>(bitmap_end));
    font.has_unicode_table = (flags & flag_has_unicode_table) != 0;
    if (!font.has_unicode_table) return font;

    const std::string_view table(reinterpret_cast<const char*>(d.data()), d.size());
    std::size_t at = static_cast<std::size_t>(bitmap_end);
    for (int g = 0; g < font.glyph_count && at < d.size(); ++g) {
        bool in_sequences = false;
        while (at < d.size()) {
            if (d[at] == 0xFF) {
                ++at;
                break;
            }
            if (d[at] == 0xFE) {
                in_sequences = true;
                ++at;
                continue;
            }
            const std::optional<char32_t> u = next_utf8(table, at);
            if (u && !in_sequences) font.glyph_of.try_emplace(*u, g);
        }
    }
    return font;
}

std::optional<PsfFont> parse_psf(std::span<const std::uint8_t> d) {
    if (auto font = parse_psf1(d)) return font;
    return parse_psf2(d);
}

// One font file as a source of CP437 glyphs of one height.
struct Candidate {
    std::string file;
    PsfFont font;
    std::array<int, 256> glyph{};  // font glyph per CP437 code, -1 if absent
    std::array<bool, 256> exact{};
    int exact_count = 0;
};

int find_glyph(const PsfFont& font, int code) {
    // Fonts without a table are raw character generator dumps, already in CP437 order.
    if (!font.has_unicode_table) return code < font.glyph_count ? code : -1;
    if (auto it = font.glyph_of.find(cp437_to_unicode[code]); it != font.glyph_of.end()) {
        return it->second;
    }
    for (const Alternate& alt : alternates) {
        if (alt.code != code) continue;
        if (auto it = font.glyph_of.find(alt.code_point); it != font.glyph_of.end()) {
            return it->second;
        }
    }
    return -1;
}

Candidate make_candidate(std::string file, PsfFont font,
                         std::span<const std::uint8_t> misdrawn) {
    Candidate cand{std::move(file), std::move(font)};
    auto key = [&](int g) {
        auto rows = cand.font.glyph(g);
        return std::string(rows.begin(), rows.end());
    };
    // A font that draws several characters with one bitmap (double lines as single
    // ones, say) only approximates them.
    std::map<std::string, int> uses;
    for (int c = 0; c < 256; ++c) {
        bool misdrawn_here = std::ranges::find(misdrawn, c) != misdrawn.end();
        cand.glyph[c] = misdrawn_here ? -1 : find_glyph(cand.font, c);
        if (cand.glyph[c] >= 0 && !blank_code(c)) ++uses[key(cand.glyph[c])];
    }
    for (int c = 0; c < 256; ++c) {
        cand.exact[c] = cand.glyph[c] >= 0 && (blank_code(c) || uses[key(cand.glyph[c])] == 1);
        cand.exact_count += cand.exact[c] ? 1 : 0;
    }
    return cand;
}

std::optional<Candidate> try_font(const std::filesystem::path& path, int height,
                                  std::span<const std::uint8_t> misdrawn = {}) {
    auto data = read_font_file(path);
    if (!data) return std::nullopt;
    auto font = parse_psf(*data);
    if (!font || font->height != height) return std::nullopt;
    return make_candidate(path.filename().string(), std::move(*font), misdrawn);
}

bool font_file_name(const std::string& name) {
    for (std::string_view suffix : {".psf", ".psfu", ".psf.gz", ".psfu.gz"}) {
        if (name.ends_with(suffix)) return true;
    }
    return false;
}

// The known VGA-style fonts that are present; failing those, any font of the height in
// the directory. Best CP437 coverage first.
std::vector<Candidate> find_candidates(const std::filesystem::path& dir,
                                       std::span<const std::string_view> names, int height,
                                       std::span<const std::uint8_t> misdrawn = {}) {
    std::vector<Candidate> found;
    for (std::string_view name : names) {
        if (auto cand = try_font(dir / name, height, misdrawn)) found.push_back(std::move(*cand));
    }
    if (found.empty()) {
        std::error_code ec;
        std::vector<std::filesystem::path> paths;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
            if (font_file_name(entry.path().filename().string())) paths.push_back(entry.path());
        }
        std::ranges::sort(paths);
        for (const auto& path : paths) {
            if (auto cand = try_font(path, height)) found.push_back(std::move(*cand));
        }
    }
    std::ranges::stable_sort(found, std::ranges::greater{}, &Candidate::exact_count);
    return found;
}

struct GlyphSet {
    std::span<std::uint8_t> out;  // 256 glyphs of `height` lines
    int height;
    std::vector<Candidate> fonts;
    std::array<bool, 256> exact{};
    std::map<std::string, int> glyphs_from{};

    std::span<std::uint8_t> slot(int code) {
        return out.subspan(static_cast<std::size_t>(code * height),
                           static_cast<std::size_t>(height));
    }
    std::span<const std::uint8_t> slot(int code) const {
        return std::span<const std::uint8_t>(out).subspan(static_cast<std::size_t>(code * height),
                                                          static_cast<std::size_t>(height));
    }
    void take(int code, const Candidate& cand) {
        std::ranges::copy(cand.font.glyph(cand.glyph[code]), slot(code).begin());
        ++glyphs_from[cand.file];
    }
};

void fill_exact(GlyphSet& set, GlyphSourceReport& report) {
    for (int c = 0; c < 256; ++c) {
        for (const Candidate& cand : set.fonts) {
            if (!cand.exact[c]) continue;
            set.take(c, cand);
            set.exact[c] = true;
            ++report.exact;
            break;
        }
    }
}

// Shrinks a glyph the way one would redraw it smaller: a line that repeats its neighbour
// goes first, from the longest run; only when every line differs are the two most alike
// neighbours merged. Strokes and the gaps between them both survive (≡ keeps three bars).
// Growing repeats lines.
void scale_glyph(std::span<const std::uint8_t> from, std::span<std::uint8_t> to) {
    if (from.size() <= to.size()) {
        for (std::size_t y = 0; y < to.size(); ++y) to[y] = from[y * from.size() / to.size()];
        return;
    }
    std::vector<std::uint8_t> lines(from.begin(), from.end());
    while (lines.size() > to.size()) {
        std::size_t run_start = 0, run_length = 1;
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t end = i + 1;
            while (end < lines.size() && lines[end] == lines[i]) ++end;
            if (end - i > run_length) {
                run_start = i;
                run_length = end - i;
            }
            i = end;
        }
        if (run_length > 1) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(run_start));
            continue;
        }
        std::size_t pair = 0;
        int fewest_differences = 9;
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            int differences = std::popcount(static_cast<std::uint8_t>(lines[i] ^ lines[i + 1]));
            if (differences < fewest_differences) {
                pair = i;
                fewest_differences = differences;
            }
        }
        lines[pair] |= lines[pair + 1];
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pair) + 1);
    }
    std::ranges::copy(lines, to.begin());
}

void fill_missing(GlyphSet& set, const GlyphSet& other, GlyphSourceReport& report) {
    for (int c = 0; c < 256; ++c) {
        if (set.exact[c]) continue;
        if (other.exact[c]) {
            scale_glyph(other.slot(c), set.slot(c));
            ++report.scaled;
            continue;
        }
        auto approx = std::ranges::find_if(set.fonts, [c](const Candidate& cand) {
            return cand.glyph[c] >= 0;
        });
        if (approx != set.fonts.end()) {
            set.take(c, *approx);
            ++report.approximated;
        } else {
            std::ranges::fill(set.slot(c), std::uint8_t{0});
            ++report.blank;
        }
    }
}

void list_files(const GlyphSet& set, GlyphSourceReport& report) {
    using FileCount = std::pair<std::string, int>;
    std::vector<FileCount> files(set.glyphs_from.begin(), set.glyphs_from.end());
    std::ranges::stable_sort(files, std::ranges::greater{}, &FileCount::second);
    for (FileCount& file : files) report.files.push_back(std::move(file.first));
}

}  // namespace

bool load_vga_fonts_from(const std::string& dir, RomFont& font, std::string& error,
                         VgaFontReport* report) {
    RomFont result;
    VgaFontReport local_report;
    GlyphSet lines_16{result.glyphs_8x16, 16, find_candidates(dir, candidates_16, 16)};
    GlyphSet lines_8{result.glyphs_8x8, 8,
                     find_candidates(dir, candidates_8, 8, misdrawn_in_candidates_8)};
    if (lines_16.fonts.empty() && lines_8.fonts.empty()) {
        error = "No usable 8x16 or 8x8 console font (PSF, 8 dots wide) found in " + printable(dir) +
                ". Install the Debian package console-setup-linux, which provides the "
                "VGA fonts in /usr/share/consolefonts.";
        return false;
    }
    // Every size takes exact glyphs first, so that scaling only ever starts from those.
    fill_exact(lines_16, local_report.lines_16);
    fill_exact(lines_8, local_report.lines_8);
    fill_missing(lines_16, lines_8, local_report.lines_16);
    fill_missing(lines_8, lines_16, local_report.lines_8);
    list_files(lines_16, local_report.lines_16);
    list_files(lines_8, local_report.lines_8);

    result.loaded = true;
    font = result;
    if (report != nullptr) *report = std::move(local_report);
    return true;
}

std::string vga_font_dir() { return setting_text("PC_FONT_DIR").value_or(default_font_dir); }

bool load_vga_fonts(RomFont& font, std::string& error) {
    if (load_vga_fonts_from(vga_font_dir(), font, error)) return true;
    if (setting_text("PC_FONT_DIR")) {
        error += " (The directory comes from PC_FONT_DIR; unset it to use the system's fonts.)";
    }
    return false;
}

}  // namespace pc
