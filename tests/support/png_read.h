// Reading PNG files back, as the tests compare them: 8-bit RGB, rows top to bottom.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace test {

struct PngPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;  // width x height x 3
};

// None when the file or the bytes are no PNG that decodes.
std::optional<PngPicture> read_png(const std::filesystem::path& path);
std::optional<PngPicture> decode_png(std::string_view bytes);

}  // namespace test
