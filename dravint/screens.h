// The two fixed screens of coloured text art: the enrollment form and the end screen.
#pragma once

void draw_form_screen();
void draw_end_screen();
