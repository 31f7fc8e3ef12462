/*
 * Each watched signal keeps the first signal number by swapping it in only while the value is
 * still 0, posts a stop request and arms the exit deadline. Finish stops the watcher and reports
 * 128 plus that first number.
 */
#include "installer/stop_signals.h"

#include "kit/wnd_core.h"

namespace installer {

StopSignals::StopSignals(std::chrono::milliseconds exitLimit) : exitLimit_(exitLimit) {
  watcher_.emplace([this](int signal) {
    int none = 0;
    first_.compare_exchange_strong(none, signal);
    kit::PostStopRequest(signal);
    deadline_.Arm(exitLimit_, 128 + signal);
  });
}

StopSignals::~StopSignals() { Finish(0); }

int StopSignals::Finish(int windowStatus) {
  watcher_.reset();  // the watcher's thread is gone: first_ no longer changes
  deadline_.Disarm();
  const int first = first_.load();
  return first != 0 ? 128 + first : windowStatus;
}

}  // namespace installer
