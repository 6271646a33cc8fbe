#pragma once
// Clearing the game's shader cache, S/User/cache/CUSA04817, and nothing else.
#include <QString>

#include <stdexcept>

namespace tarv::ShaderCache {

struct Failure : std::runtime_error {
    enum class Kind { InUse, RedirectedPath };
    Kind kind;
    explicit Failure(Kind k)
        : std::runtime_error(k == Kind::InUse ? "The session lock is held by another process."
                                              : "A folder on the way to the shader cache is not a real folder."),
          kind(k) {}
    // The message key of the failure, for the player in their language.
    QString key() const {
        return kind == Kind::InUse ? QStringLiteral("shadersBusy") : QStringLiteral("shadersRedirected");
    }
};

// True when the cache was deleted, false when there was nothing to delete.
// Throws Failure, or std::system_error for any other error of the file system. Blocks: run it off the
// main thread. Takes S/session.lock (flock, without waiting) for the whole operation, and walks every
// folder by descriptor without following a symbolic link, so nothing outside the cache is touched.
bool clear(const QString& support);

}  // namespace tarv::ShaderCache
