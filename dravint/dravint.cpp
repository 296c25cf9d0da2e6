// dravint: the picture intro, the enrollment form, the application file, the closing
// effects and the end screen, in one straight sequence.
#include "dravint/application.h"
#include "dravint/application_file.h"
#include "dravint/closing_effects.h"
#include "dravint/form_entry.h"
#include "dravint/intro/palette_fader.h"
#include "dravint/intro/pan_path.h"
#include "dravint/intro/planar_display.h"
#include "dravint/screens.h"
#include "console/console.h"
#include "console/ports.h"

ApplicationRecord application;
std::uint16_t typewriter_delay = 0;

namespace {
char pause_key = 0;  // taken by the pause before the answers, never read
}

void dravint_program() {
    application = ApplicationRecord{};
    typewriter_delay = 0;
    console_start_up();

    setup_planar_display();
    upload_picture();
    build_pan_path();
    init_palette_fader();
    run_intro_loop();

    set_video_mode(0x13);
    clear_screen();
    typewriter_delay = 100;
    write_text("welcome to the end");
    write_line();
    set_text_color(15);
    write_text("e.. we did it ");
    write_line();
    clear_screen();
    set_text_mode(3);

    draw_form_screen();
    pause_key = read_key();
    take_answers();
    write_application_file(application);

    closing_wipe();
    set_text_color(15);
    mode_flicker();
    clear_screen();
    draw_end_screen();
    set_text_color(8);
    goto_xy(59, 4);
    write_text(application.alias + ".app");
    halt(0);
}
