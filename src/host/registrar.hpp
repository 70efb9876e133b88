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

// Writes the manifest beside the running executable and points both browser keys to it. Null on
// success.
qa::Error instalar(const std::vector<std::string>& args);
// Deletes both browser keys and the manifest beside the running executable; what is not there is
// not an error. Never fails.
qa::Error desinstalar();

}  // namespace host
