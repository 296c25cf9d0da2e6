// The dump folder of a headless run (PC_DUMP): the trace as JSON lines while the run
// goes on; at each {snap} and at the end, the text screen, the text memory and the
// display as a PNG.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "hosts/headless/headless_host.h"

namespace pc {

class DumpFolder final : public HeadlessOutput, public TraceSink {
public:
    // The trace is written while the machine's links hold it (trace()).
    DumpFolder(Machine& machine, std::string dir);
    ~DumpFolder() override;
    DumpFolder(const DumpFolder&) = delete;
    DumpFolder& operator=(const DumpFolder&) = delete;

    void event(Micros t, const TraceEvent& event) override;
    void snap(const Machine& machine, const std::string& name) override;
    bool finish(const Machine& machine, int exit_code) override;
    TraceSink* trace() override { return trace_file_ ? this : nullptr; }

private:
    void write_line(Micros t, std::string_view fields);
    void trace_failed();  // said once
    void write_files(const Machine& machine, const std::string& txt_name, const std::string& bin_name,
                     const std::string& png_name);

    Machine& machine_;
    std::string dir_;
    std::FILE* trace_file_ = nullptr;
    std::string line_;
    bool fonts_tried_ = false;
    bool failed_ = false;  // something of the dump or the trace could not be written
    bool trace_failed_ = false;
};

// What the monitor shows now, as a PNG.
bool write_display_png(const Machine& machine, const std::string& path);

}  // namespace pc
