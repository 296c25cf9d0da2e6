// Build step: turns the intro picture (an indexed PNG) into the C++ source of the
// 256,768-byte picture block that dravint carries.
//
// Usage: pack_picture IN.png OUT.cpp
//
// The block holds four bands of 100 rows x 640 bytes in the order band 3, 2, 1, 0 (band 0
// is rows 0-99), then the palette as 256 x (red, green, blue) in 6-bit DAC units. The PNG
// keeps each 6-bit value v widened to (v << 2) | (v >> 4); any other 8-bit value would be
// rounded away silently, so it is refused.

#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int picture_width = 640;
constexpr int picture_height = 400;
constexpr int band_rows = 100;
constexpr int bands = 4;
constexpr std::size_t band_bytes = std::size_t(band_rows) * picture_width;
constexpr std::size_t palette_bytes = 768;
constexpr std::size_t block_bytes = bands * band_bytes + palette_bytes;
static_assert(block_bytes == 256768);

struct Decoded {
    std::vector<std::uint8_t> pixels;  // rows top to bottom
    std::array<std::uint8_t, palette_bytes> palette{};  // 6-bit components
    std::string error;
};

struct ErrorSink {
    std::string* message;
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp text) {
    auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    *sink->message = text;
    std::longjmp(png_jmpbuf(png), 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so no local with a destructor may be live across a
// libpng call here: everything that outlives one lives in `out`, owned by the caller.
bool read_png(std::FILE* file, Decoded& out) {
    ErrorSink sink{&out.error};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
    if (!png) {
        out.error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        if (out.error.empty()) out.error = "out of memory";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
    if (width != picture_width || height != picture_height) {
        out.error = "picture is " + std::to_string(width) + " x " + std::to_string(height) +
                    ", expected 640 x 400";
    } else if (colour_type != PNG_COLOR_TYPE_PALETTE || bit_depth != 8) {
        out.error = "picture is not an 8-bit indexed (palette) PNG";
    }
    png_colorp plte = nullptr;
    int entries = 0;
    if (out.error.empty() && !png_get_PLTE(png, info, &plte, &entries)) {
        out.error = "picture has no palette";
    }
    for (int i = 0; out.error.empty() && i < entries; ++i) {
        const png_byte rgb[3] = {plte[i].red, plte[i].green, plte[i].blue};
        for (int c = 0; c < 3; ++c) {
            int v6 = rgb[c] >> 2;
            if (rgb[c] != ((v6 << 2) | (v6 >> 4))) {
                out.error = "palette entry " + std::to_string(i) + " holds " + std::to_string(rgb[c]) +
                            ", which is no widened 6-bit value (expected " +
                            std::to_string((v6 << 2) | (v6 >> 4)) + ")";
                break;
            }
            out.palette[std::size_t(i) * 3 + c] = std::uint8_t(v6);
        }
    }
    if (!out.error.empty()) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.pixels.assign(std::size_t(picture_width) * picture_height, 0);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < picture_height; ++y) {
            png_read_row(png, out.pixels.data() + std::size_t(y) * picture_width, nullptr);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);

    for (std::size_t i = 0; i < out.pixels.size(); ++i) {
        if (out.pixels[i] >= entries) {
            out.error = "pixel (" + std::to_string(i % picture_width) + ", " + std::to_string(i / picture_width) +
                        ") uses colour " + std::to_string(out.pixels[i]) + " beyond the palette's " +
                        std::to_string(entries) + " entries";
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> build_block(const Decoded& picture) {
    std::vector<std::uint8_t> block;
    block.reserve(block_bytes);
    for (int band = bands - 1; band >= 0; --band) {
        auto first = picture.pixels.begin() + std::ptrdiff_t(band * band_bytes);
        block.insert(block.end(), first, first + std::ptrdiff_t(band_bytes));
    }
    block.insert(block.end(), picture.palette.begin(), picture.palette.end());
    return block;
}

std::string render_source(const std::vector<std::uint8_t>& block, const std::string& source_name) {
    std::string text;
    text.reserve(block.size() * 4 + 512);
    text += "// Generated by pack_picture from " + source_name + ". Do not edit; edit the PNG.\n";
    text += "// Bands 3, 2, 1, 0 of 100 rows x 640 bytes (band 0 = rows 0-99), then the palette:\n";
    text += "// 256 x (red, green, blue), 6-bit.\n";
    text += "#include \"assets/picture_asset.h\"\n\n";
    text += "const unsigned char planar_picture_block[256768] = {\n";
    for (std::size_t i = 0; i < block.size(); ++i) {
        text += std::to_string(block[i]);
        text += (i + 1) % 32 == 0 || i + 1 == block.size() ? ",\n" : ",";
    }
    text += "};\n";
    return text;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "pack_picture: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: pack_picture IN.png OUT.cpp\n");
        return 2;
    }
    const std::string in_path = argv[1], out_path = argv[2];

    std::FILE* in = std::fopen(in_path.c_str(), "rb");
    if (!in) return fail("cannot open " + in_path);
    Decoded picture;
    const bool ok = read_png(in, picture);
    std::fclose(in);
    if (!ok) return fail(in_path + ": " + picture.error);

    const std::string text =
        render_source(build_block(picture), std::filesystem::path(in_path).filename().string());

    // Written beside the target and renamed, so a failed run leaves no half file for make.
    const std::string temp_path = out_path + ".tmp";
    std::FILE* out = std::fopen(temp_path.c_str(), "wb");
    if (!out) return fail("cannot create " + temp_path);
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    if (std::fclose(out) != 0 || !written) {
        std::remove(temp_path.c_str());
        return fail("cannot write " + temp_path);
    }
    std::error_code error;
    std::filesystem::rename(temp_path, out_path, error);
    if (error) {
        std::remove(temp_path.c_str());
        return fail("cannot rename " + temp_path + " to " + out_path + ": " + error.message());
    }
    return 0;
}
