// The console's character set, code page 437: every byte is a glyph, control bytes included.
#pragma once

#include <cstdint>
#include <optional>

namespace qm::shell {

// The Unicode character that shows the byte's glyph. 0x00 is a blank, 0x01-0x1F and 0x7F are
// their pictures (☺, ♪, ←, ⌂, ...), so no byte ever maps to a control character.
char32_t cp437_to_unicode(std::uint8_t byte);

// The byte whose glyph is the typed character: printable ASCII as itself, the accented letters
// and symbols of 0x80-0xFF by table; nullopt for characters the code page does not have.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

}  // namespace qm::shell
