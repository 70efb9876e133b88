// The version record (VS_VERSIONINFO) of a Windows program, read from the file's bytes on any
// platform: the update compares the downloaded installer's own version with the published one.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/erro.hpp"

namespace host {

// The product version of the fixed part of the first version resource (VS_FIXEDFILEINFO,
// dwProductVersionMS and LS) as its four 16-bit numbers. An error when the bytes are not a PE
// image with such a record; never reads outside the span.
qa::Result<std::array<uint16_t, 4>> lerRegistroVersao(std::span<const uint8_t> programa);

}  // namespace host
