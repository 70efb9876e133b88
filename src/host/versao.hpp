#pragma once

#include <string_view>

#include "qa_versao.h"  // generated from the project version

namespace host {

// The host's version: printed by the version commands, sent by "ping", compared by the update check.
inline constexpr std::string_view kVersao = QA_VERSAO_TEXTO;
// The publisher's site host name, for the update addresses and texts (the origins served are in
// host/editor.hpp).
inline constexpr std::string_view kSite = "quillarpdf.com.br";

}  // namespace host
