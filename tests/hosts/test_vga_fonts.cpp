/*
 * Checks the loading of VGA text fonts from console font files, and the conversions between CP437,
 * Unicode and UTF-8. One group of tests loads the fonts installed on the machine once and shares
 * the result through static members. A second group builds small PSF1 and PSF2 files byte by byte
 * in a temporary directory, runs the loader on it and compares the glyphs with the ones put in.
 * Glyphs are compared as byte vectors, one byte for each row of eight dots. The last tests work on
 * in-memory text and tables.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosts/output/vga_fonts.h"
#include "hosts/output/unicode.h"
#include "machine/cp437.h"

namespace {

using Lines = std::vector<std::uint8_t>;

Lines glyph16(const pc::RomFont& font, int code) {
    // Glyphs lie back to back, 16 bytes each, so code 0xDB (219) starts at byte 3504. The code
    // must be 0 to 255, as nothing here checks it.
    auto start = font.glyphs_8x16.begin() + code * 16;
    return Lines(start, start + 16);
}

Lines glyph8(const pc::RomFont& font, int code) {
    auto start = font.glyphs_8x8.begin() + code * 8;
    return Lines(start, start + 8);
}

bool all_equal(const Lines& lines, std::uint8_t value) {
    return std::ranges::all_of(lines, [value](std::uint8_t l) { return l == value; });
}

// ---- The system's fonts, as the program loads them ----

class SystemFonts : public testing::Test {
protected:
    // googletest calls this once before the suite's first test, so the fonts are read a single
    // time and the tests must only read them. It cannot fail a test by itself, so the outcome is
    // kept in ok_ and error_ and each test asserts it first.
    static void SetUpTestSuite() {
        font_ = new pc::RomFont;
        ok_ = pc::load_vga_fonts(*font_, error_);
    }
    static void TearDownTestSuite() { delete font_; }

    static pc::RomFont* font_;
    static bool ok_;
    static std::string error_;
};

pc::RomFont* SystemFonts::font_ = nullptr;
bool SystemFonts::ok_ = false;
std::string SystemFonts::error_;

TEST_F(SystemFonts, LoadSucceeds) {
    ASSERT_TRUE(ok_) << error_;
    EXPECT_TRUE(font_->loaded);
}

TEST_F(SystemFonts, BlocksAndBlanksHaveTheirExactShape) {
    ASSERT_TRUE(ok_) << error_;
    EXPECT_TRUE(all_equal(glyph16(*font_, 0xDB), 0xFF));
    EXPECT_TRUE(all_equal(glyph8(*font_, 0xDB), 0xFF));
    EXPECT_TRUE(all_equal(glyph16(*font_, 0xDD), 0xF0));  // ▌
    EXPECT_TRUE(all_equal(glyph8(*font_, 0xDD), 0xF0));
    EXPECT_TRUE(all_equal(glyph16(*font_, 0xDE), 0x0F));  // ▐
    EXPECT_TRUE(all_equal(glyph8(*font_, 0xDE), 0x0F));
    for (int code : {0x00, 0x20}) {
        EXPECT_TRUE(all_equal(glyph16(*font_, code), 0)) << code;
        EXPECT_TRUE(all_equal(glyph8(*font_, code), 0)) << code;
    }
    // ▀ and ▄: solid lines at one end, empty ones at the other (fonts differ in where
    // the halves meet).
    for (const Lines& upper : {glyph16(*font_, 0xDF), glyph8(*font_, 0xDF)}) {
        EXPECT_EQ(upper.front(), 0xFF);
        EXPECT_EQ(upper.back(), 0x00);
        // Descending order together with the two allowed values means one run of 0xFF followed by
        // one run of 0x00, wherever they meet: 7 solid and 9 empty lines pass as well as 8 and 8.
        EXPECT_TRUE(std::ranges::is_sorted(upper, std::greater<>{}));
        EXPECT_TRUE(std::ranges::all_of(upper, [](std::uint8_t l) { return l == 0 || l == 0xFF; }));
    }
    for (const Lines& lower : {glyph16(*font_, 0xDC), glyph8(*font_, 0xDC)}) {
        EXPECT_EQ(lower.front(), 0x00);
        EXPECT_EQ(lower.back(), 0xFF);
        EXPECT_TRUE(std::ranges::is_sorted(lower));
        EXPECT_TRUE(std::ranges::all_of(lower, [](std::uint8_t l) { return l == 0 || l == 0xFF; }));
    }
}

TEST_F(SystemFonts, EveryVisibleCharacterIsDrawn) {
    ASSERT_TRUE(ok_) << error_;
    // The codes left out are the blank ones: 0x00, 0x20 and 0xFF, which is the no-break space in
    // CP437.
    for (int code = 1; code < 0xFF; ++code) {
        if (code == 0x20) continue;
        EXPECT_FALSE(all_equal(glyph16(*font_, code), 0)) << "8x16 code " << code;
        EXPECT_FALSE(all_equal(glyph8(*font_, code), 0)) << "8x8 code " << code;
    }
}

// Console fonts draw some of these pairs with one glyph (double lines as single ones,
// triangles as arrows) or list a character under another one's glyph (π as ≡).
TEST_F(SystemFonts, LookAlikeCharactersStayDistinct) {
    ASSERT_TRUE(ok_) << error_;
    struct Pair {
        int a, b;
    };
    // After the plain A/B check the pairs are ╔┌, ║│, ═─, ▲↑, ►→, π≡, Γ├, ░▒ and ▒▓. Both sizes
    // are compared, since each may come from a different font file. A failure prints the codes in
    // decimal, so ╔┌ shows as "201 vs 218".
    for (Pair p : {Pair{'A', 'B'}, Pair{0xC9, 0xDA}, Pair{0xBA, 0xB3}, Pair{0xCD, 0xC4},
                   Pair{0x1E, 0x18}, Pair{0x10, 0x1A}, Pair{0xE3, 0xF0}, Pair{0xE2, 0xC3},
                   Pair{0xB0, 0xB1}, Pair{0xB1, 0xB2}}) {
        EXPECT_NE(glyph16(*font_, p.a), glyph16(*font_, p.b)) << p.a << " vs " << p.b;
        EXPECT_NE(glyph8(*font_, p.a), glyph8(*font_, p.b)) << p.a << " vs " << p.b;
    }
}

// ---- Made-up fonts: file formats and how gaps are filled ----

class TempDir {
public:
    TempDir() {
        // The process id and test name keep test processes that run at the same time apart.
        // current_test_info() is null outside a running test, so a TempDir must be created inside
        // a test body.
        path_ = std::filesystem::temp_directory_path() /
                ("vga_fonts_test_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left, because the loader
        // would pick up stray font files.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Lowest byte first, whatever the host's byte order: 0x864AB572 becomes 72 B5 4A 86.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A PSF2 glyph with its raw Unicode table entry (UTF-8, 0xFE before sequences).
struct Psf2Glyph {
    Lines lines;
    // Holds only the entry's content; psf2() appends the 0xFF that ends it.
    std::string table;
};

std::vector<std::uint8_t> psf2(std::uint32_t height, const std::vector<Psf2Glyph>& glyphs) {
    std::vector<std::uint8_t> out;
    // The eight header fields are magic, version, header size (8 fields of 4 bytes make 32), flags
    // (1 means a Unicode table follows), glyph count, bytes per glyph, height and width. With a
    // width of 8 a row takes one byte, so bytes per glyph equals the height.
    for (std::uint32_t v : {0x864AB572u, 0u, 32u, 1u, static_cast<std::uint32_t>(glyphs.size()),
                            height, height, 8u}) {
        put_le32(out, v);
    }
    for (const auto& g : glyphs) out.insert(out.end(), g.lines.begin(), g.lines.end());
    // The format wants all bitmaps before all table entries, hence the second loop. Entries carry
    // no index and belong to glyphs by position, so even an empty one needs its terminator.
    for (const auto& g : glyphs) {
        out.insert(out.end(), g.table.begin(), g.table.end());
        out.push_back(0xFF);
    }
    return out;
}

// A 256-glyph PSF1 font with a Unicode table; glyphs not given are empty and unlisted.
struct Psf1Glyph {
    int index;
    Lines lines;
    // 16-bit units, where 0xFFFE starts a sequence; psf1() adds the closing 0xFFFF.
    std::vector<std::uint16_t> table;
};

std::vector<std::uint8_t> psf1(std::uint8_t height, const std::vector<Psf1Glyph>& glyphs) {
    std::vector<std::uint8_t> out = {0x36, 0x04, 0x02, height};
    // The resize fills with zeros, which makes every glyph blank until one is copied in. For
    // height 8 the bitmaps end at byte 4 + 256 * 8 = 2052, where the tables begin.
    out.resize(4 + 256 * height);
    std::vector<std::vector<std::uint16_t>> tables(256);
    for (const auto& g : glyphs) {
        // Glyph 0x42 at height 8 goes to byte 4 + 66 * 8 = 532. The index must be below 256 and
        // the lines no more than the height, or the copy runs into the next glyph or past the
        // bitmaps.
        std::ranges::copy(g.lines, out.begin() + 4 + g.index * height);
        tables[g.index] = g.table;
    }
    for (const auto& table : tables) {
        for (std::uint16_t u : table) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        }
        out.push_back(0xFF);
        out.push_back(0xFF);
    }
    return out;
}

void write_plain(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

void write_gzip(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    gzFile file = gzopen(path.c_str(), "wb");
    // A fatal assertion only leaves this function, which must therefore return void; the calling
    // test is marked failed but carries on.
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(gzwrite(file, data.data(), static_cast<unsigned>(data.size())),
              static_cast<int>(data.size()));
    // Closing flushes the compressed data and writes the gzip trailer, so it has to happen before
    // the loader reads the file.
    gzclose(file);
}

Lines pattern(std::size_t n, std::uint8_t seed) {
    Lines lines(n);
    for (std::size_t y = 0; y < n; ++y) lines[y] = static_cast<std::uint8_t>(seed + 17 * y);
    return lines;
}

Lines doubled(const Lines& lines) {
    Lines out;
    for (std::uint8_t l : lines) out.insert(out.end(), {l, l});
    return out;
}

TEST(MadeUpFonts, GlyphsArePlacedByUnicodeAndGapsFilledFromTheOtherSize) {
    TempDir dir;
    const Lines a16 = pattern(16, 1), shared16 = pattern(16, 2), seq16 = pattern(16, 3);
    // Neighbouring lines are equal within each half, so the expected 8-line version does not
    // depend on how two lines are merged into one.
    Lines arrow16(16, 0x80);  // top half dots on the left, bottom half on the right
    std::fill(arrow16.begin() + 8, arrow16.end(), 0x01);
    // The glyphs sit at positions 0 to 4, far from their CP437 codes, so only the Unicode table
    // can put them in place. The literals are split after \xFE because a following A or B would be
    // read as another hex digit.
    write_plain(dir.path() / "made16.psf",
                psf2(16, {
                             {Lines(16, 0xFF), "\u2588"},
                             {a16, "A\xFE" "A\u0301"},
                             {seq16, "\xFE" "B\u0301"},  // only a sequence: not B
                             {arrow16, "\u25B6"},        // CP437 wants ►; ▶ is the same shape
                             {shared16, "\u250C\u2554"},  // ┌ and ╔ from one glyph
                         }));
    const Lines b8 = pattern(8, 4), c8 = pattern(8, 5), double_corner8 = pattern(8, 6);
    // Covers the other format and gzip in one file. The glyph for C also lists D with an accent as
    // a sequence, which must not count as a plain D. The 253 glyphs not given have empty table
    // entries.
    write_gzip(dir.path() / "made8.psf.gz",
               psf1(8, {
                           {0x42, b8, {0x0042}},
                           {0x43, c8, {0x0043, 0xFFFE, 0x0044, 0x0301}},
                           {0xC9, double_corner8, {0x2554}},
                       }));
    // Wrong height: must not supply D.
    write_plain(dir.path() / "made14.psf", psf2(14, {{Lines(14, 0x55), "D"}}));

    pc::RomFont font;
    std::string error;
    pc::VgaFontReport report;
    ASSERT_TRUE(pc::load_vga_fonts_from(dir.path().string(), font, error, &report)) << error;
    EXPECT_TRUE(font.loaded);

    EXPECT_TRUE(all_equal(glyph16(font, 0xDB), 0xFF));
    EXPECT_EQ(glyph16(font, 'A'), a16);
    EXPECT_EQ(glyph16(font, 0x10), arrow16);
    EXPECT_EQ(glyph16(font, 'B'), doubled(b8));  // sequence glyph ignored, 8-line B grown
    EXPECT_EQ(glyph16(font, 0xC9), doubled(double_corner8));  // a real ╔ beats a shared one
    EXPECT_EQ(glyph16(font, 0xDA), shared16);                 // nothing better for ┌
    EXPECT_TRUE(all_equal(glyph16(font, 'D'), 0));

    EXPECT_EQ(glyph8(font, 'C'), c8);
    EXPECT_TRUE(all_equal(glyph8(font, 'D'), 0));  // listed only inside a sequence
    EXPECT_TRUE(all_equal(glyph8(font, 0xDB), 0xFF));
    EXPECT_EQ(glyph8(font, 0x10), (Lines{0x80, 0x80, 0x80, 0x80, 0x01, 0x01, 0x01, 0x01}));
    EXPECT_TRUE(all_equal(glyph8(font, 0xDA), 0));  // an approximation is not scaled

    // Only files that supplied glyphs are listed, by bare name, so the 14-line font is absent.
    EXPECT_EQ(report.lines_16.files, std::vector<std::string>{"made16.psf"});
    EXPECT_EQ(report.lines_8.files, std::vector<std::string>{"made8.psf.gz"});
    // Exact are █, A and ►, scaled are B, C and ╔, and approximated is ┌. The blank count is the
    // rest, 256 - 7 = 249, and includes codes that are meant to be blank.
    EXPECT_EQ(report.lines_16.exact, 3);
    EXPECT_EQ(report.lines_16.scaled, 3);
    EXPECT_EQ(report.lines_16.approximated, 1);
    EXPECT_EQ(report.lines_16.blank, 249);
    // Here B, C and ╔ are exact while █, A and ► are scaled down. The shared ┌ is not carried
    // over, which leaves 256 - 6 = 250 blank.
    EXPECT_EQ(report.lines_8.exact, 3);
    EXPECT_EQ(report.lines_8.scaled, 3);
    EXPECT_EQ(report.lines_8.approximated, 0);
    EXPECT_EQ(report.lines_8.blank, 250);
}

TEST(MadeUpFonts, FontWithoutUnicodeTableIsTakenInCp437Order) {
    TempDir dir;
    std::vector<std::uint8_t> data = {0x36, 0x04, 0x00, 8};  // PSF1, 256 glyphs, no table
    // Each glyph is filled with its own number, so a glyph found under the wrong code gives itself
    // away.
    for (int g = 0; g < 256; ++g) data.insert(data.end(), 8, static_cast<std::uint8_t>(g));
    write_plain(dir.path() / "rom.psf", data);

    pc::RomFont font;
    std::string error;
    ASSERT_TRUE(pc::load_vga_fonts_from(dir.path().string(), font, error)) << error;
    EXPECT_TRUE(all_equal(glyph8(font, 0xC9), 0xC9));
    EXPECT_TRUE(all_equal(glyph16(font, 0xC9), 0xC9));  // grown for the 16-line set
}

TEST(MadeUpFonts, NoUsableFontNamesThePackageToInstall) {
    TempDir dir;
    // The directory does hold font files, but neither yields a glyph: one stops inside the gzip
    // header, the other is a valid header with a count of zero. The error must still name both the
    // package and the directory searched.
    write_plain(dir.path() / "broken.psf.gz", {0x1F, 0x8B, 0x08, 0x00});  // truncated gzip
    write_plain(dir.path() / "empty.psf", psf2(16, {}));  // no glyphs
    pc::RomFont font;
    std::string error;
    EXPECT_FALSE(pc::load_vga_fonts_from(dir.path().string(), font, error));
    EXPECT_FALSE(font.loaded);
    EXPECT_NE(error.find("console-setup-linux"), std::string::npos) << error;
    EXPECT_NE(error.find(dir.path().string()), std::string::npos) << error;
}

TEST(MadeUpFonts, FontDirComesFromTheEnvironment) {
    TempDir dir;
    const char* old = std::getenv("PC_FONT_DIR");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("PC_FONT_DIR", dir.path().c_str(), 1);
    pc::RomFont font;
    std::string error;
    bool ok = pc::load_vga_fonts(font, error);
    // Put back before the checks, since the variable belongs to the whole process and a later
    // load_vga_fonts call, such as the one for SystemFonts, would otherwise look in this empty
    // directory.
    if (saved) ::setenv("PC_FONT_DIR", saved->c_str(), 1);
    else ::unsetenv("PC_FONT_DIR");
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find("PC_FONT_DIR"), std::string::npos) << error;
    EXPECT_NE(error.find("console-setup-linux"), std::string::npos) << error;
}

// ---- CP437 <-> Unicode ----

TEST(Cp437, TableIsInvertible) {
    for (int code = 1; code < 256; ++code) {
        // The round trip also proves that codes 1 to 255 stand for distinct characters, as two
        // codes sharing one could not both come back.
        EXPECT_EQ(pc::unicode_to_cp437(pc::cp437_to_unicode[code]), code) << code;
    }
    // Stops before 0x7F, which CP437 shows as ⌂ rather than as the ASCII control character.
    for (char32_t c = 0x20; c < 0x7F; ++c) EXPECT_EQ(pc::cp437_to_unicode[c], c);
}

TEST(Cp437, CharactersWithoutACodeGiveMinusOne) {
    // The control characters have no code although bytes 0x01, 0x1B and 0x7F do: those bytes stand
    // for drawn symbols, so 0x01 is ☺ (U+263A) and not U+0001.
    for (char32_t c : {U'\u0001', U'\u001B', U'\u007F', U'\u20AC', U'\u00E3', U'\U0001F600'}) {
        EXPECT_EQ(pc::unicode_to_cp437(c), -1) << static_cast<std::uint32_t>(c);
    }
}

// Each call's answer over a whole text: a code point, or -1 where a byte starts none.
std::vector<long> utf8_answers(std::string_view text) {
    std::vector<long> answers;
    // The loop has no step of its own: next_utf8 moves the position, past the whole character on
    // success and by exactly one byte on failure.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t before = at;
        const std::optional<char32_t> c = pc::next_utf8(text, at);
        if (!c && at != before + 1) ADD_FAILURE() << "an ill-formed byte at " << before << " took " << at - before;
        // Signed long leaves -1 free as a marker beside every code point, U+0000 included.
        answers.push_back(c ? static_cast<long>(*c) : -1);
    }
    return answers;
}

// An ill-formed sequence gives nothing for its first byte and the decoding goes on at the
// next, so the byte that cut it short (ASCII above all) is itself again.
TEST(Utf8, EachIllFormedByteGivesNothingAndWhatFollowsIsKept) {
    // Texts with a NUL carry an explicit length, as a plain literal would end there. The rejected
    // forms are those whose bits add up to a forbidden value: E0 9F BF would give 0x7FF, which
    // fits in two bytes, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000. Each
    // of their bytes then answers -1, since the continuation bytes cannot start a character
    // either.
    const struct {
        const char* what;
        std::string_view text;
        std::vector<long> answers;
    } cases[] = {
        {"one to four bytes", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {'A', 0xE9, 0x20AC, 0x1F600}},
        {"NUL", std::string_view("\0", 1), {0}},
        {"the ends of the ranges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         {0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0x10000, 0x10FFFF}},
        {"a lead byte before ASCII", "\xC3" "A", {-1, 'A'}},
        {"a lead byte before NUL", std::string_view("\xC3\0", 2), {-1, 0}},
        {"three bytes cut by ASCII", "\xE2\x82" "A", {-1, -1, 'A'}},
        {"three bytes cut after the lead", "\xE2" "A\xAC", {-1, 'A', -1}},
        {"four bytes cut by ASCII", "\xF0\x9F\x98" "A", {-1, -1, -1, 'A'}},
        {"a lead byte before another", "\xC3\xC3\xA9", {-1, 0xE9}},
        {"cut by the end", "\xF0\x9F\x98", {-1, -1, -1}},
        {"two bytes cut by the end", "a\xC3", {'a', -1}},
        {"a continuation byte alone", "\x80" "a\xBF", {-1, 'a', -1}},
        {"overlong two bytes", "\xC0\xAF\xC1\xBF", {-1, -1, -1, -1}},
        {"overlong NUL", "\xC0\x80", {-1, -1}},
        {"overlong three bytes", "\xE0\x9F\xBF", {-1, -1, -1}},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", {-1, -1, -1, -1}},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", {-1, -1, -1, -1, -1, -1}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {-1, -1, -1, -1}},
        {"leads beyond U+10FFFF", "\xF5\x80\x80\x80" "a\xF8\x88\x80\x80\x80\xFF\xFE", {-1, -1, -1, -1, 'a', -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_answers(c.text), c.answers) << c.what;
}

TEST(Cp437, ToUtf8) {
    EXPECT_EQ(pc::cp437_to_utf8("\xB0\xDB"), "░█");
    // Bytes below 0x20 and 0x7F come out as their CP437 symbols, not as control characters, while
    // 0xFF becomes the no-break space.
    EXPECT_EQ(pc::cp437_to_utf8("\x01\x03 A\x7F\x9E\xE1\xFF"), "☺♥ A⌂₧ß\u00A0");
    EXPECT_EQ(pc::cp437_to_utf8(std::string_view("a\0b", 3)), "a b");  // NUL shows blank
    EXPECT_EQ(pc::cp437_to_utf8(""), "");
}

}  // namespace
