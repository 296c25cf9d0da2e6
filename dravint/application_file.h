// The application file: the answers as ten CP437 lines, named after the alias.
#pragma once

#include "dravint/application.h"

void write_application_file(const ApplicationRecord& record);
