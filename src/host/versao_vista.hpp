// Where the update keeps, per user, the highest version offered in a signed version file.
// Implemented once per target under src/platform/ (versao_vista_*.cpp).
#pragma once

#include <string>

#include "common/erro.hpp"

namespace host {

// The recorded version; "" when nothing is recorded yet.
qa::Result<std::string> lerMaiorVersaoVista();
// Records the version, replacing what was there.
qa::Error gravarMaiorVersaoVista(const std::string& versao);

}  // namespace host
