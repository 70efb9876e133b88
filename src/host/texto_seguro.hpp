// Text made safe to show in a question or a notice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The text made safe to show in a dialog: invalid UTF-8 as U+FFFD, control characters, format
// characters (Unicode category Cf) and line or paragraph separators as spaces,
// cut with "…" once `limite` bytes are reached, trimmed; "(sem nome)" when nothing is left.
std::string textoSeguro(std::string_view texto, size_t limite);

// A name from outside (a document, a requester, a certificate's holder) as a signing question shows
// it: textoSeguro, then every character that shows as nothing or as blank space (the default-ignorable
// code points, assigned or not, and the blank Braille pattern) turned into a space, every run of
// spaces made one, and every piece that has the shape of a check code masked (codigoMascarado), so
// that the question holds no code but its own.
std::string nomeNaPergunta(std::string_view texto, size_t limite);

// The text with every piece shaped like a check code masked: four characters that look like
// hexadecimal digits (the digits and A to F in either case, their full-width and mathematical
// forms, and the letters and digits that look like them: O, I, l, S, Z, Cyrillic and Greek
// capitals...), a dash (or any character that looks like one), four more, with at most one space
// on each side of the dash; or the same eight spelled out one by one with single spaces between
// them, as a screen reader is given a code, with a comma, a dash or nothing between the halves.
// Each of the eight becomes "*"; the rest stays.
std::string codigoMascarado(std::string_view texto);

// The check code spelled for a screen reader: its characters one by one, separated by spaces, the
// two halves by a comma ("1A2B-3C4D" gives "1 A 2 B, 3 C 4 D"). Any other text stays as it is.
std::string codigoSoletrado(std::string_view codigo);

}  // namespace host
