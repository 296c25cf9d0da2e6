/*
 * Reaches the recorder module through its table of function pointers. start_recording opens the
 * module and refuses one from another build; the two functions for a run's end look only for a
 * module already loaded, and without a matching one do nothing or give 0.
 */
#include "hosts/record/recording.h"

#include "hosts/modules/module_loader.h"
#include "hosts/files/safe_file.h"

namespace pc {

int recording_rows(VideoKind kind) { return kind == VideoKind::webm ? 800 : recording_height; }

namespace {

// Looked up by name, so it must match the extern "C" function in recorder.cpp.
constexpr const char* recorder_entry = "kelwarn_recorder_module";

// Machine and RecordingOptions cross the boundary by reference, so both sides need one layout; a
// change that keeps both sizes shows only if recorder_module_abi is raised.
bool same_build(const RecorderModule& module) {
    return module.abi == recorder_module_abi && module.machine_bytes == sizeof(Machine) &&
           module.options_bytes == sizeof(RecordingOptions);
}

// The recorder module if a recording has opened it.
const RecorderModule* open_recorder() {
    const auto* module = static_cast<const RecorderModule*>(loaded_module("record", recorder_entry));
    return module && same_build(*module) ? module : nullptr;
}

}  // namespace

void finish_recordings_now(const char* why) {
    if (const RecorderModule* module = open_recorder()) module->finish_all(why);
}

int recorded_run_ending_signal() {
    const RecorderModule* module = open_recorder();
    return module ? module->ending_signal() : 0;
}

std::unique_ptr<Recording> start_recording(Machine& machine, const RecordingOptions& options, std::string& error) {
    std::string why;
    const auto* module = static_cast<const RecorderModule*>(open_module(
        "record", recorder_entry,
        "libavcodec59 libavformat59 libswscale6 libswresample4 (to build: their -dev packages)", why));
    if (module == nullptr) {
        error = "cannot record: " + why;
        return nullptr;
    }
    if (!same_build(*module)) {
        error = "cannot record: the recorder was built from other sources than this program; rebuild both";
        return nullptr;
    }
    // The module releases its recorder to this pointer; null means it has set error.
    return std::unique_ptr<Recording>(module->start(machine, options, error));
}

}  // namespace pc
