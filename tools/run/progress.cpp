#include "progress.h"

#include <stdio.h>

#include <chrono>

namespace tarv {

StepProgress::StepProgress(std::string what, int interval_seconds)
    : what_(std::move(what)), interval_(interval_seconds), thread_([this] { tick(); }) {}

StepProgress::~StepProgress() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void StepProgress::tick() {
  std::unique_lock<std::mutex> hold(lock_);
  for (int elapsed = interval_;; elapsed += interval_) {
    if (wake_.wait_for(hold, std::chrono::seconds(interval_), [this] { return done_; })) return;
    printf("main job: %s still running (%d s)\n", what_.c_str(), elapsed);
    fflush(stdout);
  }
}

}  // namespace tarv
