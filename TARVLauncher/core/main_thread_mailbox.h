#pragma once
// Hands work from background threads back to an object's thread, for as long as that object lives.
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace tarv {

class MainThreadMailbox {
public:
    explicit MainThreadMailbox(QObject* receiver) : receiver_(receiver) {}

    // Any thread: queues fn to run on the receiver's thread; dropped once the receiver is closed or gone.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (receiver_) QMetaObject::invokeMethod(receiver_, std::move(fn), Qt::QueuedConnection);
    }

    // The receiver's thread, before the receiver is destroyed.
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace tarv
