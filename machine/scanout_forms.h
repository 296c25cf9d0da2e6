// The forms the scan-out draws a 256-colour line in byte addressing with, and looks an
// indexed line's colours up with: by byte permutes (AVX-512 VBMI) or plain. The
// processor's best runs unless a test or a benchmark forces one, so that each can be
// held to the plain form whatever the processor it runs on would pick.
#pragma once

namespace pc {

enum class ScanOutForm { best, plain, permute };

// Whether this processor, and this build, can run the form (best and plain: always).
bool scan_out_form_runs(ScanOutForm form);

// Every scan-out and colour lookup from now on in this form (best: the processor's
// choice again); false, and nothing changed, for a form that cannot run here. Not while
// another thread scans out.
bool force_scan_out_form(ScanOutForm form);

}  // namespace pc
