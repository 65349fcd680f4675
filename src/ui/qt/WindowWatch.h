#pragma once
#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <functional>

// Tells when the window system destroys a window behind the program's back (another
// client's XDestroyWindow, as "xdotool windowclose" does): Qt then neither closes the
// window nor ends its loop, and the program would run on unseen, its cables still held.
class CWindowWatch : public QAbstractNativeEventFilter {
 public:
  CWindowWatch(const QWidget* window, std::function<void()> gone) : m_window(window), m_gone(std::move(gone)) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  const QWidget* m_window;
  std::function<void()> m_gone;
};
