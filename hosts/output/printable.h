// Text from outside the programs (a file name, a path, a setting's value, a field of a
// file) made printable wherever the hosts show it: standard error, a title, a notice.
// What would act on a terminal or hide what the text is becomes visible instead.
#pragma once

#include <string>
#include <string_view>

#include "hosts/output/charset.h"

namespace pc {

// `text` with each control as its C escape (\e, \a, \t, \n, \x01; a C1 control, raw or in
// UTF-8, as \x9b; DEL as \x7f), the bidirectional and line controls of Unicode as \u202e,
// a backslash doubled, and a byte that is no character of `charset` (malformed UTF-8, a
// byte an 8-bit set lacks or of 0x80-0x9F, any byte from 0x80 in 7-bit) as \xNN. Text of
// the set's printable characters stays as it is.
std::string printable(std::string_view text, const Charset& charset = Charset::of_locale());

}  // namespace pc
