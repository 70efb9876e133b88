// Dates of the answers, in UTC.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The time `segundos` after 1970-01-01 as "YYYY-MM-DD" and as "YYYY-MM-DDThh:mm:ssZ", in UTC.
std::string dataUTC(int64_t segundos);
std::string dataHoraUTC(int64_t segundos);

}  // namespace host
