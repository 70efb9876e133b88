// Calls to a provider or a token that a time limit gave up on while they still run on a thread of
// their own. Counted process-wide, so that the host knows whether ending normally would wait on
// them: a library's own teardown at exit may need a lock that such a call still holds.
#pragma once

namespace certstore {

// One more call abandoned while still running; its thread reports abandonedCallReturned() when
// the call comes back.
void callAbandoned();
void abandonedCallReturned();

// How many abandoned calls have not come back yet.
int abandonedCalls();

}  // namespace certstore
