#pragma once

#include <string_view>

namespace host {

// The host's version: printed by the version commands, sent by "ping", compared by the update check.
inline constexpr std::string_view kVersao = "1.3.1";
// The publisher's site host name: the allowed web origins and the update addresses use it.
inline constexpr std::string_view kSite = "quillarpdf.com.br";

}  // namespace host
