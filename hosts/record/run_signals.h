// The signals that end a run while it is recorded, in the recorder module (one for the
// process, whichever host started its recordings). SIGTERM, SIGHUP and SIGINT (where the
// host does not take it itself) end the run in order at its next frame, so that the
// recording in progress is finished, and the process then ends by the signal (the
// runtime raises it again); with no recording in progress, or at a second signal, they do
// what they did before.
#pragma once

#include <string>

namespace pc {

// A recording takes its first frame: from now the signals end the run in order.
// (Installed over the host's own handlers, which the host has set up by then.) `path`
// is for the line a second signal prints.
void recording_in_progress(const std::string& path);
// It ends (every recording_in_progress is matched by one).
void recording_over();
// The signal that is to end the run, or 0.
int ending_signal();
// "SIGTERM" and the like.
std::string signal_name(int signal);

}  // namespace pc
