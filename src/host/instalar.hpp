// Registration with the browsers: the "instalar" and "desinstalar" commands.
#pragma once

#include <string>
#include <vector>

namespace host {

// "instalar" with the words after it; returns the exit status.
int comandoInstalar(const std::vector<std::string>& args);
// "desinstalar"; returns the exit status.
int comandoDesinstalar();

}  // namespace host
