// UTF-8, the one encoder: the glyphs of the console's code page on their way to a terminal, a
// record or a report, and the characters a terminal emulator hands back.
#pragma once

#include <string>

namespace qm::shell {

// Appends the UTF-8 bytes of a character (one to four). A surrogate or a value past U+10FFFF is
// no character and goes out as U+FFFD, the replacement character.
void append_utf8(std::string& out, char32_t ch);

// How many bytes append_utf8 writes for the character.
int utf8_length(char32_t ch);

}  // namespace qm::shell
