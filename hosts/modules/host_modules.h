// The hosts that live in modules beside the programs (kelwarn-window.so,
// kelwarn-terminal.so): opened only when the host choice picks one, so that a run
// without a window loads no SDL and a headless run neither SDL nor a terminal library.
#pragma once

#include <memory>
#include <string>

#include "hosts/interface/host.h"

namespace pc {

// "window" or "terminal": the host, or null and a plain message (the module missing
// included).
std::unique_ptr<Host> load_host_module(const std::string& name, Machine& machine, std::string& error);

}  // namespace pc
