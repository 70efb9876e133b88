// The Windows source's own classification of a failed key operation: which key failure a provider
// or smart-card status stands for, and the error that carries it to the host. The identity's
// Signer() and the key's Sign() attach it, so the host reads a KeyFailure and no Windows status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "certstore/key_failure.hpp"
#include "common/erro.hpp"

namespace certstore {

// The key failure a Windows status of a failed key operation stands for; nullopt for a status
// that the table does not list. The comparison is on the whole 32-bit value: a Win32 code and its
// HRESULT form are different entries, and only ERROR_CANCELLED is listed in both forms.
std::optional<KeyFailure> classifyWindowsStatus(uint32_t status);

// An error that carries the Windows status of a failed key operation. It adds no text of its own
// and unwraps to the error it was made from, so a search along the chain passes through it; the
// failure it stands for is classifyWindowsStatus of its status.
class winStatusError final : public qa::ErrorValue, public KeyFailureCarrier {
public:
    winStatusError(qa::Error err, uint32_t status) : err_(std::move(err)), status_(status) {}
    uint32_t WindowsStatus() const { return status_; }
    std::string text() const override { return qa::errorText(err_); }
    qa::Error unwrap() const override { return err_; }
    std::optional<KeyFailure> keyFailure() const override { return classifyWindowsStatus(status_); }

private:
    qa::Error err_;
    uint32_t status_;
};

// The error with the Windows status of its innermost cause attached (a winStatusError around the
// error itself); an error without a status is returned unchanged, and no error stays no error.
qa::Error withWindowsStatus(qa::Error e);

}  // namespace certstore
