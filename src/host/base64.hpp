// Base64 as the answers write it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace host {

// Standard padded Base64.
std::string b64(std::span<const uint8_t> dados);

}  // namespace host
