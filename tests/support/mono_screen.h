// A small program of the test suite: a mode 7 screen with every kind of monochrome cell
// (normal, bright, underlined, reverse, invisible, blinking), then a key ends it.
#pragma once

void mono_screen_program();
