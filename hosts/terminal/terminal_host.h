// The terminal host: the machine shown in a text terminal (locally or over SSH), text
// modes cell for cell, graphics as half blocks, keys decoded from what the terminal
// sends. It is a module (kelwarn-terminal.so), loaded only when the host choice picks
// it; its pieces (terminal_keys.h, key_feeder.h, terminal_painter.h) work without a
// terminal, so tests drive them directly.
#pragma once
