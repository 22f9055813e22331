// Lock-key states from the X keyboard extension's named indicators.
#include "app/keyboard_indicators.h"

#include <QGuiApplication>

#ifndef QUORVEL_NO_XLIB
#include <X11/XKBlib.h>
#endif

namespace quorvel {

#ifdef QUORVEL_NO_XLIB

bool readLockKeys(LockKeys& keys) {
  keys = LockKeys{};
  return false;
}

#else

namespace {

bool indicatorOn(Display* display, const char* name) {
  // Passing True looks the name up without creating it, so a name the X server has never interned
  // gives 0 and reads as off.
  const Atom atom = XInternAtom(display, name, True);
  if (atom == 0) return false;
  Bool on = False;
  if (!XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr)) return false;
  return on != False;
}

}  // namespace

bool readLockKeys(LockKeys& keys) {
  keys = LockKeys{};
  // Null before the application object exists or when Qt runs on another platform such as Wayland;
  // both end in false below.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return false;
  // A missing indicator also reads as off here, and the result is still true.
  keys.capsLock = indicatorOn(display, "Caps Lock");
  keys.numLock = indicatorOn(display, "Num Lock");
  keys.scrollLock = indicatorOn(display, "Scroll Lock");
  return true;
}

#endif

}  // namespace quorvel
