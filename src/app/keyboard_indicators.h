// The states of Caps Lock, Num Lock and Scroll Lock for the status bar's
// indicator panes. Kept apart because the X11 headers it needs define
// macros that clash with Qt's.
#pragma once

namespace quorvel {

struct LockKeys {
  bool capsLock = false;
  bool numLock = false;
  bool scrollLock = false;
};

// False when the platform does not tell (not X11); `keys` is left off then.
bool readLockKeys(LockKeys& keys);

}  // namespace quorvel
