// Process entry on Linux: hands the arguments after the program path to the command table.
#include <string>
#include <vector>

#include "host/entrada.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return host::principal(args);
}
