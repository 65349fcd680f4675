/*
 * Looks at raw XCB events before Qt handles them and calls m_gone when the watched window is
 * destroyed. The filter returns false throughout, so Qt still gets the event.
 */
#include "ui/qt/WindowWatch.h"

#include <xcb/xcb.h>

bool CWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  // internalWinId, unlike winId, does not create a native window; 0 means there is none yet.
  if (eventType != "xcb_generic_event_t" || !message || !m_window->internalWinId()) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks events sent by another client; the mask leaves the type.
  if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  if (destroyed->window == static_cast<xcb_window_t>(m_window->internalWinId()) && m_gone) m_gone();
  return false;
}
