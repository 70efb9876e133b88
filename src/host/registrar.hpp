// Registration with the browsers: the "instalar" and "desinstalar" commands.
#pragma once

#include <string>
#include <vector>

#include "common/erro.hpp"

namespace host {

// "instalar" with the words after it; returns the exit status.
int comandoInstalar(const std::vector<std::string>& args);
// "desinstalar"; returns the exit status.
int comandoDesinstalar();

// Writes the manifests beside the running executable (Chrome's and Edge's, and Firefox's) and
// registers each with its browsers. Null on success.
qa::Error instalar(const std::vector<std::string>& args);
// Removes every browser's registration and the manifests beside the running executable; what is
// not there is not an error. Never fails.
qa::Error desinstalar();

}  // namespace host
