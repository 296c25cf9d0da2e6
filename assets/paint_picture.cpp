// Paints the intro picture and writes it as an indexed PNG (640 x 400, 256 colours).
//
// Usage: paint_picture [OUT.png]     (default: kelwarn.png)
//
// The intro shows a 320 x 200 window whose top row alternates between 9 and 89 on every
// frame. Content that repeats every 80 rows therefore stands still on screen, so the whole
// scene (copper bar, sky, chrome letters, gridded floor) is one 80-row band, tiled down the
// picture; only a sprinkle of stars breaks the repeat, and those twinkle.
//
// The palette is a handful of smooth ramps from black, in 6-bit DAC units; the fade-in
// raises every component together, and ramps keep their order while they are clipped.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int picture_width = 640;
constexpr int picture_height = 400;
constexpr int band_rows = 80;      // the pan path's vertical jump
// Picture row where a band starts (mod 80). Row 9, the top of every window, then falls on
// the band's horizon: the screen shows the letters' lower halves above two whole bands.
constexpr int band_phase = 49;
constexpr int supersample = 4;     // per axis, for the letter layer
constexpr double pi = 3.14159265358979323846;

struct Rgb {
    double r = 0, g = 0, b = 0;  // 6-bit DAC units, 0..63
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }

double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double smoothstep(double e0, double e1, double x) {
    double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------------------
// Palette

struct RampKey {
    double at;
    Rgb colour;
};

struct Ramp {
    int first;   // palette index of level 0
    int count;   // entries
    std::vector<RampKey> keys;  // positions 0..1, ascending
    bool cyclic = false;

    Rgb at(double t) const {
        if (cyclic) {
            t -= std::floor(t);
        } else {
            t = clamp01(t);
        }
        for (std::size_t k = 1; k < keys.size(); ++k) {
            if (t <= keys[k].at) {
                double span = keys[k].at - keys[k - 1].at;
                return mix(keys[k - 1].colour, keys[k].colour, span > 0 ? (t - keys[k - 1].at) / span : 0);
            }
        }
        return keys.back().colour;
    }
    double level_t(int level) const {
        return cyclic ? double(level) / count : double(level) / (count - 1);
    }
};

// Sky reflections: black, navy, royal blue, cyan, white.
const Ramp ice{1, 64, {{0.00, {0, 0, 0}}, {0.22, {1, 3, 22}}, {0.48, {8, 20, 50}},
                       {0.76, {24, 50, 63}}, {1.00, {63, 63, 63}}}};
// Ground reflections in the chrome: black, dark red, red, orange, yellow, cream.
const Ramp fire{65, 64, {{0.00, {0, 0, 0}}, {0.20, {22, 1, 2}}, {0.45, {50, 10, 2}},
                         {0.70, {63, 36, 4}}, {0.88, {63, 56, 22}}, {1.00, {63, 63, 52}}}};
// Copper bars: black, aubergine, magenta, pink, white.
const Ramp violet{129, 48, {{0.00, {0, 0, 0}}, {0.25, {14, 0, 22}}, {0.55, {44, 6, 46}},
                            {0.80, {63, 32, 54}}, {1.00, {63, 60, 63}}}};
// The night sky behind the logo, walked cyclically by the plasma.
const Ramp night{177, 48, {{0.00, {2, 3, 16}}, {0.25, {9, 3, 22}}, {0.50, {17, 3, 20}},
                           {0.75, {3, 10, 20}}, {1.00, {2, 3, 16}}}, true};
// Stars: black to blue-white.
const Ramp steel{225, 31, {{0.00, {0, 0, 0}}, {0.50, {22, 26, 34}}, {1.00, {60, 62, 63}}}};

using Palette = std::array<std::array<int, 3>, 256>;

int to_dac(double v) { return std::clamp(int(std::lround(v)), 0, 63); }

Palette build_palette() {
    Palette p{};  // entry 0 stays black: the intro's blank frames
    for (const Ramp* ramp : {&ice, &fire, &violet, &night, &steel}) {
        for (int i = 0; i < ramp->count; ++i) {
            Rgb c = ramp->at(ramp->level_t(i));
            p[ramp->first + i] = {to_dac(c.r), to_dac(c.g), to_dac(c.b)};
        }
    }
    return p;
}

// ---------------------------------------------------------------------------------------
// Letters: unions of convex polygons in a box 54 units high, y down.

struct Point {
    double x, y;
};
using Polygon = std::vector<Point>;  // convex, any winding

struct Glyph {
    double width;
    std::vector<Polygon> parts;
};

Polygon rect(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}
// A slanted stroke with horizontal ends: spans [a0,a1] at row ya and [b0,b1] at row yb.
Polygon slant(double ya, double a0, double a1, double yb, double b0, double b1) {
    return {{a0, ya}, {a1, ya}, {b1, yb}, {b0, yb}};
}

constexpr double glyph_height = 54;
constexpr double stroke = 14;

std::vector<Glyph> kelwarn_glyphs() {
    const double h = glyph_height, t = stroke;
    Glyph k{56, {rect(0, 0, t, h), slant(0, 38, 56, 34, 6, 24), slant(22, 14, 32, h, 38, 56)}};
    Glyph e{46, {rect(0, 0, t, h), rect(0, 0, 46, 13), rect(0, 21, 40, 33), rect(0, 41, 46, h)}};
    Glyph l{42, {rect(0, 0, t, h), rect(0, 41, 42, h)}};
    Glyph w{80, {slant(0, 0, 16, h, 14, 30), slant(10, 32, 48, h, 14, 30), slant(10, 32, 48, h, 50, 66),
                 slant(0, 64, 80, h, 50, 66)}};
    Glyph a{60, {slant(0, 20, 40, h, 0, 16), slant(0, 20, 40, h, 44, 60), rect(10, 32, 50, 42)}};
    Glyph r{54, {rect(0, 0, t, h), Polygon{{0, 0}, {42, 0}, {54, 12}, {0, 12}}, rect(40, 10, 54, 24),
                 Polygon{{0, 22}, {54, 22}, {42, 35}, {0, 35}}, slant(30, 22, 38, h, 40, 56)}};
    Glyph n{54, {rect(0, 0, t, h), rect(40, 0, 54, h), slant(0, 0, 18, h, 36, 54)}};
    return {k, e, l, w, a, r, n};
}

bool inside_convex(const Polygon& poly, Point p) {
    int sign = 0;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        Point a = poly[i], b = poly[(i + 1) % poly.size()];
        double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        int s = cross > 0 ? 1 : (cross < 0 ? -1 : 0);
        if (s == 0) continue;
        if (sign == 0) sign = s;
        else if (s != sign) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// Distance transform (squared Euclidean, Felzenszwalb & Huttenlocher).

void edt_1d(const std::vector<double>& f, std::vector<double>& d, int n) {
    std::vector<int> v(n);
    std::vector<double> z(n + 1);
    int k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (int q = 1; q < n; ++q) {
        double s;
        while (true) {
            s = ((f[q] + double(q) * q) - (f[v[k]] + double(v[k]) * v[k])) / (2.0 * q - 2.0 * v[k]);
            if (s > z[k]) break;
            --k;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (int q = 0; q < n; ++q) {
        while (z[k + 1] < q) ++k;
        d[q] = double(q - v[k]) * (q - v[k]) + f[v[k]];
    }
}

// Distance (in samples) from every sample to the nearest sample where feature is true.
std::vector<double> distance_to(const std::vector<bool>& feature, int w, int h) {
    const double far = 1e12;
    std::vector<double> grid(std::size_t(w) * h);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = feature[i] ? 0 : far;
    std::vector<double> f(std::max(w, h)), d(std::max(w, h));
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y) f[y] = grid[std::size_t(y) * w + x];
        edt_1d(f, d, h);
        for (int y = 0; y < h; ++y) grid[std::size_t(y) * w + x] = d[y];
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) f[x] = grid[std::size_t(y) * w + x];
        edt_1d(f, d, w);
        for (int x = 0; x < w; ++x) grid[std::size_t(y) * w + x] = std::sqrt(d[x]);
    }
    return grid;
}

// ---------------------------------------------------------------------------------------
// The logo layer: one band's worth of letters, their black rim and their shadow.

struct Layer {
    std::vector<Rgb> colour;      // premultiplied by alpha
    std::vector<double> alpha;
    std::vector<double> shadow;   // how much the background darkens
    std::vector<Point> glints;    // band positions of the sparkles on the chrome
};

constexpr double logo_top = 11;          // band row of the letters' top
constexpr double logo_scale_y = 0.93;    // 50 rows tall
constexpr double logo_scale_x = 1.12;
constexpr double letter_gap = 12;
constexpr double chrome_horizon = 0.54;  // of the letter height: sky above, ground below

Layer paint_logo_layer() {
    const int w = picture_width * supersample, h = band_rows * supersample;
    auto glyphs = kelwarn_glyphs();
    double total = 0;
    for (const auto& g : glyphs) total += g.width * logo_scale_x;
    total += letter_gap * double(glyphs.size() - 1);
    const double left = (picture_width - total) / 2;

    // Coverage mask at sample resolution.
    std::vector<bool> mask(std::size_t(w) * h, false);
    std::vector<double> glyph_left;
    double x0 = left;
    for (const auto& g : glyphs) {
        glyph_left.push_back(x0);
        for (int sy = 0; sy < h; ++sy) {
            double py = (sy + 0.5) / supersample;
            double gy = (py - logo_top) / logo_scale_y;
            if (gy < 0 || gy > glyph_height) continue;
            int sx0 = std::max(0, int(x0 * supersample) - 2);
            int sx1 = std::min(w, int((x0 + g.width * logo_scale_x) * supersample) + 2);
            for (int sx = sx0; sx < sx1; ++sx) {
                double gx = ((sx + 0.5) / supersample - x0) / logo_scale_x;
                for (const auto& part : g.parts) {
                    if (inside_convex(part, {gx, gy})) {
                        mask[std::size_t(sy) * w + sx] = true;
                        break;
                    }
                }
            }
        }
        x0 += g.width * logo_scale_x + letter_gap;
    }

    std::vector<bool> outside(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) outside[i] = !mask[i];
    auto depth = distance_to(outside, w, h);  // inside: samples to the edge
    auto reach = distance_to(mask, w, h);     // outside: samples to the letters

    const double bevel = 4.5 * supersample;
    const double outline = 1.6 * supersample;
    const int shadow_dx = 4 * supersample, shadow_dy = 3 * supersample;
    const double light_x = -0.646, light_y = -0.763;  // toward the upper left, unit length

    Layer layer;
    layer.colour.assign(std::size_t(picture_width) * band_rows, {});
    layer.alpha.assign(layer.colour.size(), 0);
    layer.shadow.assign(layer.colour.size(), 0);
    const double per_pixel = 1.0 / (supersample * supersample);

    auto depth_at = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return depth[std::size_t(y) * w + x];
    };

    for (int sy = 0; sy < h; ++sy) {
        for (int sx = 0; sx < w; ++sx) {
            std::size_t i = std::size_t(sy) * w + sx;
            std::size_t pix = std::size_t(sy / supersample) * picture_width + sx / supersample;
            // Shadow: the letters moved down-right, with a soft edge.
            if (int ox = sx - shadow_dx, oy = sy - shadow_dy; ox >= 0 && oy >= 0) {
                double r = reach[std::size_t(oy) * w + ox];
                layer.shadow[pix] += (1.0 - smoothstep(0, 2.5 * supersample, r)) * per_pixel;
            }
            if (!mask[i]) {
                if (reach[i] <= outline) {
                    layer.alpha[pix] += per_pixel;  // black rim
                }
                continue;
            }
            double py = (sy + 0.5) / supersample;
            double t = (py - logo_top) / (glyph_height * logo_scale_y);  // 0 top .. 1 bottom
            double dpt = depth[i];

            // Chrome face: sky above the horizon, brightest at it; ground below.
            double level;
            const Ramp* ramp;
            if (t < chrome_horizon) {
                ramp = &ice;
                level = 0.42 + 0.56 * std::pow(t / chrome_horizon, 1.6);
            } else {
                ramp = &fire;
                level = 0.30 + 0.62 * std::pow((t - chrome_horizon) / (1 - chrome_horizon), 0.8);
            }
            if (dpt < bevel) {
                // Bevel: the edge slopes away along the distance field's gradient, so
                // corners get mitred facets; facets facing the light go up the ramp.
                double gx = (depth_at(sx + 1, sy) - depth_at(sx - 1, sy)) * 0.5;
                double gy = (depth_at(sx, sy + 1) - depth_at(sx, sy - 1)) * 0.5;
                double len = std::hypot(gx, gy);
                double lit = len > 1e-6 ? -(gx * light_x + gy * light_y) / len : 0;  // -1..1
                level += lit * 0.45 * (1 - 0.3 * dpt / bevel);
            }
            Rgb c = ramp->at(level);
            layer.colour[pix].r += c.r * per_pixel;
            layer.colour[pix].g += c.g * per_pixel;
            layer.colour[pix].b += c.b * per_pixel;
            layer.alpha[pix] += per_pixel;
        }
    }
    // Glints on the lit top-left corners of three letters: K, W and N.
    for (int g : {0, 3, 6}) {
        layer.glints.push_back({std::floor(glyph_left[g]) + 2.5, logo_top + 2.5});
    }
    return layer;
}

// A four-pointed sparkle: 0..1 at (x, y) for one centred at c.
double glint(Point c, double x, double y) {
    double dx = std::fabs(x - c.x), dy = std::fabs(y - c.y);
    auto arm = [](double along, double across) {
        return std::exp(-along / 5.0) * std::exp(-across * across / 0.4);
    };
    double core = std::exp(-(dx * dx + dy * dy) / 3.0);
    return clamp01(std::max({arm(dx, dy), arm(dy, dx), core}));
}

// ---------------------------------------------------------------------------------------
// Background of the band: copper bar, plasma sky, horizon glow and a gridded floor.

// The floor's horizon lies level with the chrome's, as if the letters mirrored the scene.
constexpr double horizon_row = logo_top + chrome_horizon * glyph_height * logo_scale_y;

constexpr double bar_half = 4.2;
double bar_centre(double fx) { return 4.5 + 1.8 * std::sin(2 * pi * fx / 213.0); }

// Sky, horizon glow and floor, without the grid.
Rgb band_background(int x, int v) {
    const double tau = 2 * pi;
    const double fx = x + 0.5, fv = v + 0.5;

    // Copper bar across the top of the band, gently waving; it hides the seam between tiles.
    const double d = std::fabs(fv - bar_centre(fx));
    if (d < bar_half) {
        return violet.at(0.18 + 0.82 * std::pow(1 - d / bar_half, 0.7));
    }
    if (fv < horizon_row) {
        // Plasma sky, dark under the bar, warming toward the horizon.
        double p = std::sin(fx / 53.0 + std::sin(tau * fv / band_rows) * 1.3) +
                   std::sin(fx / 31.0 - tau * fv / band_rows) * 0.6 +
                   std::sin(std::hypot(fx - 320, (fv - 40) * 3) / 29.0) * 0.5;
        Rgb sky = scale(night.at(p * 0.18 + fx / 900.0), 0.65 + 0.35 * smoothstep(8, 24, fv));
        double glow = smoothstep(horizon_row - 16, horizon_row, fv);
        return mix(sky, violet.at(0.50), 0.7 * glow * glow);
    }
    // Floor: glowing at the horizon, dark toward the viewer.
    double near = smoothstep(0, 9, fv - horizon_row);
    return mix(violet.at(0.62), ice.at(0.13), std::pow(near, 0.6));
}

// Perspective grid on the floor, toward a vanishing point in the horizon's middle: 0..1.
double floor_grid(int x, int v) {
    const double fx = x + 0.5, fv = v + 0.5;
    if (fv < horizon_row) return 0;
    const double dv = std::max(fv - horizon_row, 0.25);  // rows below the horizon
    // Lines about a pixel wide; where they would crowd closer than a few pixels they fade.
    auto line = [](double u, double du) {
        double f = std::fabs(u - std::round(u));
        return clamp01(1.0 - f / std::max(du, 0.06)) * (1.0 - smoothstep(0.12, 0.35, du));
    };
    const double depth_unit = 24.0, across_unit = 1.5;
    double depth = 700.0 / dv / depth_unit;
    double d_depth = 700.0 / (dv * dv) / depth_unit;
    double across = (fx - 320) / dv / across_unit;
    double d_across = (1.0 / dv + std::fabs(fx - 320) / (dv * dv)) / across_unit;
    return std::max(line(depth, d_depth), line(across, d_across));
}

bool in_sky(int x, int v) {
    const double fv = v + 0.5;
    return fv < horizon_row - 1 && std::fabs(fv - bar_centre(x + 0.5)) > bar_half + 1;
}

// ---------------------------------------------------------------------------------------
// Stars, fixed seed.

struct Random {
    std::uint64_t state;
    std::uint64_t next() {  // splitmix64
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    int below(int n) { return int(unit() * n); }
};

int band_row(int y) { return ((y - band_phase) % band_rows + band_rows) % band_rows; }

// Stars go anywhere in the picture, so they do not repeat with the band: on screen they
// flicker between the two rows of the pan path and twinkle. A few stay put, repeated with
// the band.
void add_stars(std::vector<Rgb>& image) {
    Random rng{0x6b656c7761726eull};
    auto put = [&](int x, int y, double brightness) {
        if (x < 0 || y < 0 || x >= picture_width || y >= picture_height) return;
        if (!in_sky(x, band_row(y))) return;
        Rgb& c = image[std::size_t(y) * picture_width + x];
        Rgb s = steel.at(brightness);
        c = {std::max(c.r, s.r), std::max(c.g, s.g), std::max(c.b, s.b)};
    };
    auto star = [&](int x, int y, double b) {
        put(x, y, b);
        if (b > 0.85) {
            put(x - 1, y, b * 0.55);
            put(x + 1, y, b * 0.55);
            put(x, y - 1, b * 0.55);
            put(x, y + 1, b * 0.55);
        }
    };
    for (int n = 0; n < 900; ++n) {
        int x = rng.below(picture_width), y = rng.below(picture_height);
        star(x, y, 0.3 + 0.6 * std::pow(rng.unit(), 2.0));
    }
    for (int n = 0; n < 40; ++n) {
        int x = rng.below(picture_width), v = rng.below(band_rows);
        double b = 0.6 + 0.4 * rng.unit();
        for (int y = band_phase + v - band_rows; y < picture_height; y += band_rows) star(x, y, b);
    }
}

// ---------------------------------------------------------------------------------------
// Quantisation to the palette.

int nearest(const Palette& p, Rgb c) {
    int best = 0;
    double best_d = std::numeric_limits<double>::max();
    for (int i = 0; i < 256; ++i) {
        double dr = p[i][0] - c.r, dg = p[i][1] - c.g, db = p[i][2] - c.b;
        double d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

bool write_png(const std::string& path, const std::vector<std::uint8_t>& pixels, const Palette& palette) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(out);
        return false;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, picture_width, picture_height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::array<png_color, 256> plte{};
    for (int i = 0; i < 256; ++i) {
        // 6-bit DAC value widened so that v8 >> 2 gives it back.
        auto widen = [](int v6) { return png_byte((v6 << 2) | (v6 >> 4)); };
        plte[i] = {widen(palette[i][0]), widen(palette[i][1]), widen(palette[i][2])};
    }
    png_set_PLTE(png, info, plte.data(), 256);
    png_write_info(png, info);
    for (int y = 0; y < picture_height; ++y) {
        png_write_row(png, const_cast<png_bytep>(pixels.data() + std::size_t(y) * picture_width));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string out_path = argc > 1 ? argv[1] : "kelwarn.png";
    const Palette palette = build_palette();

    const Layer logo = paint_logo_layer();
    std::vector<Rgb> image(std::size_t(picture_width) * picture_height);
    for (int y = 0; y < picture_height; ++y) {
        for (int x = 0; x < picture_width; ++x) {
            image[std::size_t(y) * picture_width + x] = band_background(x, band_row(y));
        }
    }
    add_stars(image);

    std::vector<std::uint8_t> pixels(image.size());
    for (int y = 0; y < picture_height; ++y) {
        const int v = band_row(y);
        for (int x = 0; x < picture_width; ++x) {
            const std::size_t t = std::size_t(v) * picture_width + x;
            Rgb c = image[std::size_t(y) * picture_width + x];
            c = mix(c, ice.at(0.82), 0.9 * floor_grid(x, v));
            c = scale(c, 1 - 0.7 * std::min(1.0, logo.shadow[t]));
            const double a = logo.alpha[t];
            c = {c.r * (1 - a) + logo.colour[t].r, c.g * (1 - a) + logo.colour[t].g,
                 c.b * (1 - a) + logo.colour[t].b};
            for (Point g : logo.glints) {
                c = mix(c, Rgb{63, 63, 63}, glint(g, x + 0.5, v + 0.5));
            }
            pixels[std::size_t(y) * picture_width + x] = std::uint8_t(nearest(palette, c));
        }
    }

    if (!write_png(out_path, pixels, palette)) {
        std::fprintf(stderr, "paint_picture: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return 0;
}
