/*
 * Turns a headless run into files: trace events become JSON lines, and snapshots become screen
 * text, text memory and a PNG. The constructor puts the trace under its name and keeps the stream
 * open; event() formats the fields and write_line() adds the time. snap() and finish() share
 * write_files() under different names, and finish() also ends the trace. A failed write does not
 * stop the run: it sets failed_, which finish() turns into its result.
 */
#include "hosts/headless/dump_folder.h"

#include <nettle/sha1.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "hosts/files/png_writer.h"
#include "hosts/files/safe_file.h"
#include "hosts/output/printable.h"
#include "hosts/output/screen_text.h"
#include "hosts/output/unicode.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/headless/text_dump.h"
#include "machine/scanout.h"

namespace pc {
namespace {

// Each digest byte gives two digits, high nibble first: 0x3F becomes "3f", so the result has 40
// characters.
std::string sha1_hex(const std::uint8_t* data, std::size_t size) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, size, data);
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// A CP437 text as a JSON string literal (UTF-8, escaped).
std::string json_string(std::string_view cp437) {
    const std::string utf8 = cp437_to_utf8(cp437);
    std::string out = "\"";
    // The unsigned type matters: a UTF-8 byte such as 0xC3 in a signed char would be negative,
    // pass the test below 0x20 and be escaped as a control code.
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The fields of one event, as trace.jsonl has always named them; empty for an event the
// file leaves out (text-mode frames: only the 256-colour displays move per frame).
std::string fields_of(const TraceEvent& event) {
    using namespace trace_event;
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // The branch is picked at compile time from the event's type. The last one takes
            // whatever is not named above, so a new event type needs its own branch unless it has
            // op, name and result.
            if constexpr (std::is_same_v<E, ModeSet>) {
                return "\"ev\":\"mode\",\"mode\":" + std::to_string(e.mode);
            } else if constexpr (std::is_same_v<E, FrameStart>) {
                if (!e.graphics) return {};
                return "\"ev\":\"frame\",\"n\":" + std::to_string(e.number) +
                       ",\"start\":" + std::to_string(e.displayed_start) + ",\"dac_sha1\":\"" +
                       sha1_hex(e.dac->data(), e.dac->size()) + "\"";
            } else if constexpr (std::is_same_v<E, KeyRead>) {
                return "\"ev\":\"read_key\",\"value\":" + std::to_string(e.value);
            } else if constexpr (std::is_same_v<E, Delay>) {
                return "\"ev\":\"delay\",\"ms\":" + std::to_string(e.ms);
            } else {
                return "\"ev\":\"file\",\"op\":\"" + std::string(e.op) + "\",\"name\":" + json_string(e.name) +
                       ",\"result\":" + std::to_string(e.result);
            }
        },
        event);
}

}  // namespace

DumpFolder::DumpFolder(Machine& machine, std::string dir) : machine_(machine), dir_(std::move(dir)) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    // Put in place at once and written as the run goes: a run that crashes still leaves
    // every finished line behind.
    const std::string path = dir_ + "/trace.jsonl";
    NewFile file;
    std::string why;
    // Once placed, the file has no temporary name, and once released, no descriptor, so NewFile's
    // destructor neither removes nor closes it. If create() or place() fails, that destructor
    // cleans up and trace_file_ stays null.
    if (file.create(path, why) && file.place(true, why)) trace_file_ = fdopen(file.release(), "wb");
    if (trace_file_ == nullptr) {
        std::fprintf(stderr, "headless: cannot write %s; the run has no trace\n", printable(path).c_str());
        failed_ = true;
        return;
    }
    // Line buffering passes a line on at its newline; full buffering could hold back up to 64 KiB,
    // lost in a crash.
    std::setvbuf(trace_file_, nullptr, _IOLBF, 1 << 16);
}

DumpFolder::~DumpFolder() {
    if (trace_file_) std::fclose(trace_file_);
}

void DumpFolder::event(Micros t, const TraceEvent& event) {
    const std::string fields = fields_of(event);
    if (!fields.empty()) write_line(t, fields);
}

// With t = 14285 and the fields of a 5 ms delay, the line is {"t":14.285,"ev":"delay","ms":5}.
void DumpFolder::write_line(Micros t, std::string_view fields) {
    if (trace_file_ == nullptr) return;
    line_ = "{\"t\":";
    line_ += format_decimal(t, 3);  // virtual milliseconds: 14.285, 3000
    line_ += ',';
    line_ += fields;
    line_ += "}\n";
    if (std::fwrite(line_.data(), 1, line_.size(), trace_file_) != line_.size()) trace_failed();
}

// Later lines are still tried after a failure and may land here again, so the flag keeps the
// message to one.
void DumpFolder::trace_failed() {
    if (trace_failed_) return;
    trace_failed_ = failed_ = true;
    std::fprintf(stderr, "headless: cannot write %s/trace.jsonl: %s\n", printable(dir_).c_str(), std::strerror(errno));
}

void DumpFolder::snap(const Machine& machine, const std::string& name) {
    write_files(machine, name + ".txt", name + ".bin", name + ".png");
}

bool DumpFolder::finish(const Machine& machine, int exit_code) {
    write_line(machine.now(), "\"ev\":\"exit\",\"code\":" + std::to_string(exit_code));
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    write_files(machine, "screen.txt", "text.bin", "display.png");
    // Closing flushes what is still buffered, so its result counts too. The null pointer then
    // keeps the destructor from closing the stream twice.
    if (trace_file_ && std::fclose(trace_file_) != 0) trace_failed();
    trace_file_ = nullptr;
    return !failed_;
}

void DumpFolder::write_files(const Machine& machine, const std::string& txt_name, const std::string& bin_name,
                             const std::string& png_name) {
    const std::string dir = dir_ + "/";
    auto report = [this](const std::string& path) {
        std::fprintf(stderr, "headless: cannot write %s\n", printable(path).c_str());
        failed_ = true;
    };
    // The files are independent: when one fails, the others are still tried.
    if (!write_new_file(dir + txt_name, screen_text(machine), true)) report(dir + txt_name);
    if (!write_new_file(dir + bin_name, text_bytes(machine), true)) report(dir + bin_name);
    if (!fonts_tried_) {
        // Read once, at the first picture: a run that draws none never reads them.
        fonts_tried_ = true;
        // The parameter is const, so the fonts are loaded through machine_. A failure is only
        // printed: failed_ is left alone and the picture is still attempted.
        if (std::string why; !machine_.font.loaded && !load_vga_fonts(machine_.font, why))
            std::fprintf(stderr, "%s\n", why.c_str());
    }
    if (!write_display_png(machine, dir + png_name)) report(dir + png_name);
}

bool write_display_png(const Machine& machine, const std::string& path) {
    Picture picture;
    scan_out(machine, picture);
    // write_png_rgb() gets a bare pointer, so the buffer must match the size first: 320 x 200
    // needs 192000 bytes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        return false;
    }
    return write_png_rgb(path, picture.width, picture.height, picture.rgb.data());
}

std::unique_ptr<Host> make_headless_host(Machine& machine, std::string& error) {
    HeadlessOptions options;
    if (!headless_options_from_environment(options, error)) return nullptr;
    std::unique_ptr<HeadlessOutput> output;
    // Without a dump folder the output stays null, and the host prints the last screen on standard
    // output instead.
    if (!options.dump_dir.empty()) output = std::make_unique<DumpFolder>(machine, options.dump_dir);
    return std::make_unique<HeadlessHost>(machine, std::move(options), std::move(output));
}

}  // namespace pc
