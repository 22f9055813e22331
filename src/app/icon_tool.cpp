// quorvel-icon: writes the program's icon as a PNG of the given size, for
// the installed desktop icon (build step only).
#include <cstdio>
#include <cstdlib>

#include "app/app_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorvel-icon SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[1]);
  if (size <= 0 || !quorvel::appIconImage(size).save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "quorvel-icon: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
