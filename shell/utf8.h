// UTF-8, the one encoder: the glyphs of the console's code page on their way to a terminal, a
// record or a report, and the characters a terminal emulator hands back; and the one strict
// decoder, for text that comes from outside.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::shell {

// Appends the UTF-8 bytes of a character (one to four). A surrogate or a value past U+10FFFF is
// no character and goes out as U+FFFD, the replacement character.
void append_utf8(std::string& out, char32_t ch);

// How many bytes append_utf8 writes for the character.
int utf8_length(char32_t ch);

// The character that begins at text[pos], with pos moved past it. Nothing for bytes that are no
// well-formed UTF-8 (a stray continuation byte, a lead byte without all its continuations, an
// overlong form, a surrogate, a value past U+10FFFF): pos is then moved past the longest start
// of a character found there, one byte at least, so that each ill-formed piece counts once.
std::optional<char32_t> next_utf8(std::string_view text, std::size_t& pos);

}  // namespace qm::shell
