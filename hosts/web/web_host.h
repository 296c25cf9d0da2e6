// The web host: the machine in a browser tab, drawn into the page's canvas, its keys from
// the page, its time kept in step with the page's clock by yielding to the browser at
// each frame (the program's blocking waits are unwound and resumed by ASYNCIFY).
#pragma once

#include "hosts/interface/host.h"

namespace pc {

// Runs `program` on a fresh machine in the page; `name` is the program's own ("dravint").
// What the file it shows (traits.shown_file) says of itself (SAUCE), where it is on the
// disk, is the page's caption, and sets the screen up as the art asks (its colours, its
// cells' dots, its dots' shape). Returns its exit code.
int run_in_page(const char* name, void (*program)(), const ProgramTraits& traits);

}  // namespace pc
