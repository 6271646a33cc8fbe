// Progress of a long step: a line every few seconds while it runs, so a slow guest run is seen
// to be alive.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarv {

class StepProgress {
 public:
  // Prints "main job: WHAT still running (N s)" every interval_seconds until destroyed.
  explicit StepProgress(std::string what, int interval_seconds = 5);
  ~StepProgress();
  StepProgress(const StepProgress &) = delete;
  StepProgress &operator=(const StepProgress &) = delete;

 private:
  void tick();
  std::string what_;
  int interval_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace tarv
