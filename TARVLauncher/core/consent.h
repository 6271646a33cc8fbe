#pragma once
// Asking the player to approve an executable that differs from the tested build, and recording the
// approval through community.py.
#include "preparation.h"
#include "responder.h"

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tarv::ExecutableConsent {

// A refused or failed approval; key names the message to show.
struct Failure : std::runtime_error {
    QString key;
    explicit Failure(QString k) : std::runtime_error(k.toStdString()), key(std::move(k)) {}
};

// The digest that may be approved: phase "failed", error_code "dump_unverified" and 64 lower-case hex digits.
std::optional<QString> digest(const PreparationState& state);

// The question, built with the given lookup; none exactly when digest is none.
// Buttons: cancel (answers Return) and continue anyway (no key), in that order.
std::optional<Alert> alert(const PreparationState& state, const std::function<QString(const QString&)>& translate);

// Records the approval with community.py and waits for it. Throws Failure, or StartError when the
// script cannot be started. Blocks: run it off the main thread.
void remember(const QString& resources, const QString& support, const QString& game, const QString& digest);

}  // namespace tarv::ExecutableConsent
