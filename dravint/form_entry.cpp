/*
 * Runs the form from one table: for each entry in order, keys are read and echoed one at a time
 * until Enter, and the upper-cased result is stored in the shared application record. The table
 * also says where each answer lives, so one loop serves plain members and reasons alike.
 */
#include "dravint/form_entry.h"

const std::array<FormField, 8> form_fields = {{
    {&ApplicationRecord::alias, -1, 10, 30, "alias      : ", alias_names_a_file},
    {&ApplicationRecord::abbreviation, -1, 11, 4, "abbreviat  : ", nullptr},
    {&ApplicationRecord::real_name, -1, 12, 30, "real name  : ", nullptr},
    {&ApplicationRecord::gender, -1, 13, 10, "gender     : ", nullptr},
    {&ApplicationRecord::email, -1, 14, 30, "email      : ", nullptr},
    {nullptr, 0, 15, 30, "reason[1]  : ", nullptr},
    {nullptr, 1, 16, 30, "reason[2]  : ", nullptr},
    {nullptr, 2, 17, 30, "reason[3]  : ", nullptr},
}};

// An alias DOS would refuse as a name would end the run after the last answer, with
// everything typed lost: it is refused where it is typed instead.
bool alias_names_a_file(const ShortString& alias) { return file_name_usable(alias + ".app"); }

ShortString& answer_of(ApplicationRecord& record, const FormField& field) {
    // The index is used unchecked when the member pointer is null, so such an entry needs 0 to 2.
    return field.answer_member ? record.*field.answer_member : record.reason[field.reason_index];
}

const ShortString& answer_of(const ApplicationRecord& record, const FormField& field) {
    return field.answer_member ? record.*field.answer_member : record.reason[field.reason_index];
}

ShortString read_answer(std::int16_t limit, bool (*takes)(const ShortString& stored)) {
    ShortString answer;
    std::int16_t count = 0;
    for (;;) {
        const char c = read_key();
        if (c == 13) {
            // The test gets the upper-cased copy because take_answers stores that form; the typed
            // text keeps its case.
            if (!takes || takes(to_upper_case(answer))) break;
            write_char(7);
            continue;
        }
        if (c == 8) {
            // At count 0 there is nothing to pop, and the cursor must not back out of the field.
            if (count >= 1) {
                --count;
                answer.pop_back();
                // Step back, blank the character, step back again.
                write_char(8);
                write_char(' ');
                write_char(8);
            }
            continue;
        }
        // The test lets count reach limit + 1: a field takes one character more than its limit.
        if (count <= limit) {
            // With limit 4, counts 0 to 4 pass, so a sixth character is dropped without echo.
            ++count;
            answer.push_back(c);
            write_char(c);
        }
    }
    write_line();
    return answer;
}

ShortString to_upper_case(const ShortString& text) {
    ShortString upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    return upper;
}

void take_answers() {
    for (const FormField& field : form_fields) {
        set_text_color(12);
        goto_xy(24, field.row);
        answer_of(application, field) = to_upper_case(read_answer(field.limit, field.takes));
    }
}
