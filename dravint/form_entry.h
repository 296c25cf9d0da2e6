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
    // Where Enter is refused for an answer it does not take (stored upper-cased); none: all.
    bool (*takes)(const ShortString& stored);
};

extern const std::array<FormField, 8> form_fields;

ShortString& answer_of(ApplicationRecord& record, const FormField& field);
const ShortString& answer_of(const ApplicationRecord& record, const FormField& field);

// Enter ends the answer where `takes` (if any) takes it as stored; else the bell rings
// and the answer stays as it is, to be corrected.
ShortString read_answer(std::int16_t limit, bool (*takes)(const ShortString& stored) = nullptr);
// Whether the alias names the application file (ALIAS.app) that DOS will create.
bool alias_names_a_file(const ShortString& alias);
ShortString to_upper_case(const ShortString& text);
void take_answers();
