// quorvel: the desktop program. Everything lives in the quorvel_app library.
#include "app/quorvel_app.h"

int main(int argc, char** argv) {
  quorvel::setDefaultSurfaceFormat();
  quorvel::CQuorvelApp app(argc, argv);
  if (!app.initInstance()) return 1;
  return app.exec();
}
