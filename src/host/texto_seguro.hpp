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

}  // namespace host
