// The 640 x 400 planar display that holds the intro picture.
#pragma once

void setup_planar_display();
void upload_picture();
