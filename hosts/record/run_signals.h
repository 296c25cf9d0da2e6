// The signals that end a run while it is recorded, in the recorder module (one for the
// process, whichever host started its recordings): every one whose default ends the
// process (ending_signals(): SIGTERM, SIGHUP, SIGQUIT, SIGUSR1 and the like; SIGINT where
// the host does not take it itself) ends the run in order at its next frame, so that the
// recording in progress is finished, and the process then ends by the signal. Until every
// file is finished, a signal waits for it, a second one too; with no recording taking or
// finishing a file they do what they did before.
#pragma once

#include <string>

namespace pc {

// A recording takes its first frame: from now the signals end the run in order.
// (Installed over the host's own handlers, which the host has set up by then.)
void recording_in_progress();
// Its file is finished (every recording_in_progress is matched by one). When no other is
// left and a signal came that no run has ended by (it came as the file was being
// finished, the program over or the recording stopped), that signal is given on now: the
// process then ends as it would have without a recording.
void recording_finished();
// The signal that is to end the process, or 0.
int ending_signal();
// The same, for a run that ends by it now (and the process once the host is gone:
// recorded_run_ending_signal()).
int take_ending_signal();
// Whether a run has ended by it.
bool ending_signal_taken();

}  // namespace pc
