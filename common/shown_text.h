// Text from outside (a path, the system's words) as the programs show it: a path or an error text
// can neither make a line of its own nor work on the terminal. ircapture-check's report and page
// and ircapture-png's lines all show it so.
#pragma once

#include <cstddef>
#include <string>

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 for ASCII), 0 where none
// does: a byte that is no lead, a sequence cut short, overlong, a surrogate or past U+10FFFF.
std::size_t utf8Length(const std::string& text, std::size_t at);

// The text as a terminal is given it: a control character (C0, DEL, a C1 code point as its two
// UTF-8 bytes, a byte 0x80-0x9F outside well-formed UTF-8) or a bidirectional mark or override
// (U+202E and its kin) shown as \xNN for each of its bytes.
std::string shownText(const std::string& text);

// The text cut after `most` characters (bytes that are no UTF-8 count one each), with "... (cut)"
// where it was cut: a string from outside that must fit a line.
std::string cutText(const std::string& text, std::size_t most);
