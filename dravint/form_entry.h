// Taking the eight answers on the enrollment form.
#pragma once

#include <array>
#include <cstdint>

#include "dravint/application.h"

struct FormField {
    ShortString ApplicationRecord::*answer_member;  // or one of the reasons, below
    int reason_index;                               // 0..2 for the reasons, else -1
    int row;
    std::int16_t limit;  // the answer holds limit + 1 characters
    const char* file_label;
};

extern const std::array<FormField, 8> form_fields;

ShortString& answer_of(ApplicationRecord& record, const FormField& field);
const ShortString& answer_of(const ApplicationRecord& record, const FormField& field);

ShortString read_answer(std::int16_t limit);
ShortString to_upper_case(const ShortString& text);
void take_answers();
