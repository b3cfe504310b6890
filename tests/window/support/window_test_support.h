// Helpers for the window tests: UTF-8 literals as QString, a bounded wait on the event loop,
// and message boxes that record what the window shows.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/core/ui_services.h"

namespace ruv::test {

inline QString Q(const char* text) { return QString::fromUtf8(text); }

// Runs the event loop until `done` holds or `limit` has passed, and returns `done()`: bounded,
// so a lost outcome fails the test instead of hanging it.
template <class Done>
bool ProcessEventsUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Records every box in order; `whileUp`, when set, runs while a box is up (as a modal box
// would let queued work run).
class RecordingBoxes : public app::MessageBoxes {
 public:
  struct Box {
    std::string text, title;
    app::MessageIcon icon;
    bool error;
  };
  std::vector<Box> boxes;
  std::function<void(const Box&)> whileUp;

  void ShowMessage(const std::string& text, const std::string& title,
                   app::MessageIcon icon) override {
    Show({text, title, icon, false});
  }
  void ShowError(const std::string& message) override {
    Show({message, "", app::MessageIcon::Error, true});
  }

 private:
  void Show(Box box) {
    boxes.push_back(box);
    if (whileUp) whileUp(box);
  }
};

}  // namespace ruv::test
