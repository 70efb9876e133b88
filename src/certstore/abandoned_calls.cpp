/*
 * Keeps one process-wide atomic counter, created on first use. The two reporting calls move it up
 * and down, and abandonedCalls reads it.
 */
#include "certstore/abandoned_calls.hpp"

#include <atomic>

namespace certstore {
namespace {

std::atomic<int>& count() {
    static std::atomic<int> n{0};
    return n;
}

}  // namespace

void callAbandoned() { count().fetch_add(1); }
void abandonedCallReturned() { count().fetch_sub(1); }
int abandonedCalls() { return count().load(); }

}  // namespace certstore
