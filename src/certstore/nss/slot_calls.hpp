// Time-limited calls to a token, and the record of the slots whose calls were abandoned. Every call
// that may reach a token runs on a thread of its own; the caller waits for it up to a limit. A call
// that does not come back in time is abandoned, and its slot stays stuck (nothing more is sent to
// it) until the call returns. Every abandoned call, with a slot or not (a module's load), is counted
// process-wide until it returns (certstore/abandoned_calls.hpp). The limits themselves are in
// time_limits.hpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "certstore/abandoned_calls.hpp"
#include "certstore/nss/nss_api.hpp"

#include <pkcs11.h>

namespace certstore::nss {

using Clock = std::chrono::steady_clock;

// What the store keeps of one slot across listings: how many calls it abandoned there that have
// not returned yet. While one is out, the slot is stuck and nothing more is sent to it.
class SlotRecord {
public:
    bool stuck() {
        std::lock_guard g(m_);
        return abandoned_ > 0;
    }
    void hold() {
        std::lock_guard g(m_);
        ++abandoned_;
    }
    void release() {
        std::lock_guard g(m_);
        --abandoned_;
    }

private:
    std::mutex m_;
    int abandoned_ = 0;
};
using SlotRecordPtr = std::shared_ptr<SlotRecord>;

// A call running on a thread of its own.
template <class R>
struct Pending {
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    bool abandoned = false;
    SlotRecordPtr record;
    // Runs, on the call's thread, with the result of a call that came back after it was abandoned.
    std::function<void(R&)> late;
};

// Starts `op` on a thread of its own. The thread owns everything the call uses.
template <class R, class Op>
std::shared_ptr<Pending<R>> start(SlotRecordPtr record, Op op, std::function<void(R&)> late = {}) {
    auto p = std::make_shared<Pending<R>>();
    p->record = std::move(record);
    p->late = std::move(late);
    std::thread([p, op = std::move(op)]() mutable {
        R r = op();
        std::unique_lock lock(p->m);
        if (p->abandoned) {
            lock.unlock();
            if (p->late) p->late(r);
            if (p->record) p->record->release();
            abandonedCallReturned();
            return;
        }
        p->result = std::move(r);
        p->cv.notify_all();
    }).detach();
    return p;
}

// The call's result, or nullopt when it did not come back by `until`: it is then abandoned, and
// its slot stays stuck until it returns.
template <class R>
std::optional<R> await(const std::shared_ptr<Pending<R>>& p, Clock::time_point until) {
    std::unique_lock lock(p->m);
    if (!p->cv.wait_until(lock, until, [&] { return p->result.has_value(); })) {
        p->abandoned = true;
        if (p->record) p->record->hold();
        callAbandoned();
        return std::nullopt;
    }
    return std::move(p->result);
}

template <class R, class Op>
std::optional<R> within(const SlotRecordPtr& record, std::chrono::milliseconds limit, Op op,
                        std::function<void(R&)> late = {}) {
    return await(start<R>(record, std::move(op), std::move(late)), Clock::now() + limit);
}

// The module's PKCS#11 entry points.
inline CK_FUNCTION_LIST* functions(PK11SlotInfo* slot) {
    SECMODModule* m = api()->PK11_GetModule(slot);
    return m ? static_cast<CK_FUNCTION_LIST*>(m->functionList) : nullptr;
}

}  // namespace certstore::nss
