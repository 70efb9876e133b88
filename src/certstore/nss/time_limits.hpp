// Every time limit of the NSS source, in one place. Each call that may reach a PKCS#11 module runs on
// a thread of its own and is waited for up to one of these (slot_calls.hpp); a call that does not
// come back in time is abandoned, and nothing more is sent to its slot (or, for a refresh, to the
// modules it holds) until it returns. Options (nss_store.hpp) default to these; only tests set
// others.
#pragma once

#include <chrono>

namespace certstore::nss {

// One operation on a token while signing: whether it is present, its information, a login typed in
// the PIN dialog, the signature, the logout after it.
inline constexpr std::chrono::milliseconds kTokenTimeout{std::chrono::seconds(30)};

// A login typed on the token's own PIN pad: the person needs the time to type it.
inline constexpr std::chrono::milliseconds kPinPadTimeout{std::chrono::minutes(3)};

// A listing: every slot is read at once and all of them are waited for this long together. Also the
// limit of loading one module, and of the refresh of the modules' token lists before a listing.
inline constexpr std::chrono::milliseconds kListingTimeout{std::chrono::seconds(10)};

// The diagnostic report reads every slot at once, as a listing does, and waits this long for all of
// them (once for the tokens, once for the certificates).
inline constexpr std::chrono::milliseconds kReportTimeout{kListingTimeout};

}  // namespace certstore::nss
