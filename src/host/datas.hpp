// Dates of the answers, in UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The time `segundos` after 1970-01-01 as "YYYY-MM-DD" and as "YYYY-MM-DDThh:mm:ssZ", in UTC.
std::string dataUTC(int64_t segundos);
std::string dataHoraUTC(int64_t segundos);

// The reverse of dataHoraUTC: "YYYY-MM-DDThh:mm:ssZ" exactly (RFC 3339 in UTC, upper-case "T" and
// "Z", no fraction, no offset), a real date and time (no leap second). nullopt otherwise.
std::optional<int64_t> lerDataHoraUTC(std::string_view texto);

}  // namespace host
