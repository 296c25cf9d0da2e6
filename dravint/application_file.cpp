/*
 * Writes a fixed title, a rule of dashes and one labelled answer per entry of form_fields, whose
 * order is the order in the file.
 */
#include "dravint/application_file.h"

#include "dravint/form_entry.h"

void write_application_file(const ApplicationRecord& record) {
    TextFile file;
    assign_file(file, record.alias + ".app");
    rewrite_file(file);
    write_file_line(file, "klw_registration dravint. 0.1b + ");
    write_file_line(file, std::string(40, '-'));
    for (const FormField& field : form_fields)
        write_file_line(file, field.file_label + answer_of(record, field));
    close_file(file);
}
