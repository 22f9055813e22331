#!/bin/sh
# The dragon converted with Best Fit to 5,000 vertices, in deviation colours
# beside the original, saved as a PNG (minutes: a disabled test, run here).
# Usage: tests/app/dragon_picture.sh BUILD_DIR [OUT.png], from the project root.
set -e
build=${1:?build directory}
out=${2:-$build/dragon-deviation-compare.png}
QUORVEL_DRAGON_PICTURE=$(realpath -m "$out") xvfb-run -a -s "-screen 0 1280x1024x24" \
  "$build/tests/app/app_tests" --gtest_also_run_disabled_tests \
  --gtest_filter=DisplayItems.DISABLED_DragonPicture
echo "written: $out"
