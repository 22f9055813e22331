// Display > Deviation Colours, Compare and Smooth Shading in the real main
// window: the colours read back from the frame, both meshes of the split
// view, and the shading of a refined sphere.
#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/main_frame.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "model/topology.h"
#include "test_mesh.h"
#include "viewer/scene.h"

namespace quorvel::test {
namespace {

class DisplayItems : public AppTest {
 protected:
  QImage frameImage() {
    view()->repaintNow();
    return view()->grabFramebuffer();
  }

  // A conversion to the mesh's own vertex count collapses nothing: the
  // mesh before it and the current mesh are the same surface.
  void convertToItsOwnCount() {
    CConvertDialog* dialog = openConvertDialog();
    ASSERT_NE(dialog, nullptr);
    convertTo(dialog, state().currentPpd->vertexCount);
    processEvents();
    ASSERT_TRUE(state().originalPpd);
  }

  void drag(QPoint from, QPoint to) {
    auto send = [this](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(at), view()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                        buttons, Qt::ShiftModifier);
      QCoreApplication::sendEvent(view(), &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    processEvents();
  }
};

bool lit(const QImage& image, int x, int y) {
  const QColor c = image.pixelColor(x, y);
  return c.red() + c.green() + c.blue() > 0;
}

// The number of pixels of the left half that differ from the pixel half a
// width to the right (the divider column left out).
int halvesDiffer(const QImage& image) {
  const int half = image.width() / 2;
  int differing = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 1; x + 1 < half; ++x)
      if (image.pixelColor(x, y) != image.pixelColor(x + half, y)) ++differing;
  return differing;
}

TEST_F(DisplayItems, TheNewSwitchesAreOffAtFirstAndCheckable) {
  for (int id : {kCmdDeviationColours, kCmdCompare, kCmdSmoothShading}) {
    QAction* action = frame()->actionById(id);
    ASSERT_NE(action, nullptr) << id;
    EXPECT_TRUE(action->isCheckable()) << id;
    EXPECT_FALSE(action->isChecked()) << id;
    EXPECT_FALSE(CMainFrame::promptText(id).isEmpty()) << id;
  }
  EXPECT_EQ(state().smoothShading, 0);
}

TEST_F(DisplayItems, WithNothingToCompareDeviationAndCompareAreDisabledAndDrawNothing) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  const QImage plain = frameImage();
  frame()->updateCommandUi();
  for (int id : {kCmdDeviationColours, kCmdCompare}) {
    EXPECT_FALSE(frame()->actionById(id)->isEnabled()) << id;
    run(id);  // the switch turns, but there is no mesh from before a conversion
  }
  EXPECT_EQ(frameImage(), plain);
  EXPECT_FALSE(view()->scene().lastScaleShown);

  convertToItsOwnCount();
  frame()->updateCommandUi();
  for (int id : {kCmdDeviationColours, kCmdCompare}) {
    EXPECT_TRUE(frame()->actionById(id)->isEnabled()) << id;
    EXPECT_TRUE(frame()->actionById(id)->isChecked()) << id;
  }
}

TEST_F(DisplayItems, AVertexMovedAwayFromTheMeshBeforeTheConversionTurnsRed) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  convertToItsOwnCount();
  const QImage plain = frameImage();
  run(kCmdDeviationColours);
  const QImage same = frameImage();
  // The north pole faces the camera at the middle of the view.
  const int cx = same.width() / 2, cy = same.height() / 2;
  const QColor atPole = same.pixelColor(cx, cy);
  EXPECT_GT(atPole.blue(), atPole.red() + 40) << "no distance is blue";
  EXPECT_NE(same, plain);
  EXPECT_TRUE(view()->scene().lastScaleShown);
  EXPECT_EQ(view()->scene().lastScaleTop, 0.0);

  // Half a unit along the line of sight: the pole stays at the middle.
  Ppd* current = state().currentPpd.get();
  Vertex* pole = firstVertex(current);
  ASSERT_DOUBLE_EQ(pole->position.z, 1.0);
  pole->position.z = 1.5;
  state().observer.changedInPlace(state().observer.context, current);
  const QImage moved = frameImage();
  const QColor red = moved.pixelColor(cx, cy);
  EXPECT_GT(red.red(), red.blue() + 40) << red.name().toStdString();

  // Half a unit from the old pole, in percent of the diagonal of the mesh
  // before (a box of side 2). One vertex in hundreds moved, so the 99th
  // percentile is 0 and nothing could be washed out: the scale's top is the
  // largest distance rounded up, with nothing beyond it.
  const DeviationField* field =
      deviationField(view()->scene(), current, state().originalPpd.get());
  ASSERT_NE(field, nullptr);
  EXPECT_NEAR(field->percent[static_cast<std::size_t>(idOf(pole))], 50.0 / std::sqrt(12.0), 1e-4);
  EXPECT_EQ(view()->scene().lastScaleTop, 15.0);
  EXPECT_FALSE(view()->scene().lastScaleClipped);
}

// The scale's top is the 99th percentile of the distances: with every
// vertex a little off and one far off (hidden behind the sphere), the
// surface in view is coloured by the little distances, near the top of the
// scale, instead of the bottom blue that a top at the far one gives; the
// far vertex takes the top colour and the label says "at least".
TEST_F(DisplayItems, OneFarVertexDoesNotWashOutTheColoursOfTheRest) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  convertToItsOwnCount();
  run(kCmdDeviationColours);
  Ppd* current = state().currentPpd.get();
  Vertex* south = nullptr;
  for (Vertex* v : vertexList(current)) {
    v->position = 1.02 * v->position;
    if (!south || v->position.z < south->position.z) south = v;
  }
  south->position.z = -2.5;
  state().observer.changedInPlace(state().observer.context, current);
  const QImage image = frameImage();
  const DeviationField* field =
      deviationField(view()->scene(), current, state().originalPpd.get());
  ASSERT_NE(field, nullptr);
  const double little = 100.0 * 0.02 / std::sqrt(12.0);  // 0.58 % of the diagonal
  EXPECT_NEAR(field->percentile99, little, 0.01);
  EXPECT_GT(field->maxPercent, 40.0);
  EXPECT_EQ(view()->scene().lastScaleTop, 0.58);
  EXPECT_TRUE(view()->scene().lastScaleClipped);
  // The pole in the middle of the view and a point between it and the rim.
  for (const QPoint at : {QPoint(image.width() / 2, image.height() / 2),
                          QPoint(image.width() / 2 + image.width() / 8, image.height() / 2)}) {
    const QColor c = image.pixelColor(at);
    EXPECT_GT(c.red(), c.blue() + 40) << at.x() << ": " << c.name().toStdString();
  }
}

TEST_F(DisplayItems, CompareShowsBothMeshesUnderOneCamera) {
  // Stretched along x, so that a turn about the vertical changes the picture.
  PpdPtr ellipsoid = makeSphere(12, 18);
  for (Vertex* v : vertexList(ellipsoid.get())) v->position.x *= 1.8;
  loadSubdivisionSurface(ellipsoid.get());
  convertToItsOwnCount();
  state().view.zoom = 0.15f;  // small enough to fit in half the view
  const QImage single = frameImage();
  const int w = single.width(), h = single.height();
  ASSERT_TRUE(lit(single, w / 2, h / 2));
  ASSERT_FALSE(lit(single, w / 4, h / 2));

  run(kCmdCompare);
  const QImage split = frameImage();
  EXPECT_TRUE(lit(split, w / 4, h / 2)) << "the mesh before, on the left";
  EXPECT_TRUE(lit(split, w / 2 + w / 4, h / 2)) << "the displayed mesh, on the right";
  EXPECT_FALSE(lit(split, w / 2 - 8, h / 2)) << "a gap between them";
  // The same surface under the same camera looks the same in both halves
  // (a window of odd width gives the right half one column more).
  const int tolerance = w % 2 ? h * 4 : 0;
  EXPECT_LE(halvesDiffer(split), tolerance);

  // A drag in either half turns both.
  for (const QPoint start : {QPoint(w / 4, h / 2), QPoint(3 * w / 4, h / 2)}) {
    const QImage before = frameImage();
    drag(start, start + QPoint(60, 0));
    const QImage turned = frameImage();
    int changedLeft = 0, changedRight = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x + 1 < w / 2; ++x) {
        changedLeft += before.pixelColor(x, y) != turned.pixelColor(x, y);
        changedRight += before.pixelColor(x + w / 2, y) != turned.pixelColor(x + w / 2, y);
      }
    EXPECT_GT(changedLeft, 200) << start.x();
    EXPECT_GT(changedRight, 200) << start.x();
    EXPECT_LE(halvesDiffer(turned), tolerance) << start.x();
  }
}

// A conversion leaves the slots of the vertices it removed empty; only the
// vertices of the converted mesh are measured, so the scale is not set by
// an empty slot's place at the origin (inside the sphere, 27 % of the
// diagonal from its surface).
TEST_F(DisplayItems, AConvertedMeshIsMeasuredAtItsOwnVerticesOnly) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 60);
  processEvents();
  Ppd* current = state().currentPpd.get();
  ASSERT_EQ(current->vertexCount, 60);
  ASSERT_GT(current->vertexPool.slotCount(), 60u) << "the removed vertices' slots stay";
  run(kCmdDeviationColours);
  (void)frameImage();
  const DeviationField* field =
      deviationField(view()->scene(), current, state().originalPpd.get());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->measured, 60u);
  EXPECT_LT(field->maxPercent, 10.0);
  EXPECT_TRUE(view()->scene().lastScaleShown);
  EXPECT_LT(view()->scene().lastScaleTop, 10.0);
}

// Compare shares one camera between the halves and fits the model to one
// half: a model that fills the whole view is drawn whole in each half, clear
// of that half's side edges; with Compare off again it fills the whole view.
TEST_F(DisplayItems, CompareFitsTheModelToOneHalf) {
  // Wide along x: fitted to the whole view it is wider than half of it.
  PpdPtr ellipsoid = makeSphere(12, 18);
  for (Vertex* v : vertexList(ellipsoid.get())) v->position.x *= 2.5;
  loadSubdivisionSurface(ellipsoid.get());
  convertToItsOwnCount();
  run(kCmdFitModel);
  const QImage whole = frameImage();
  const int w = whole.width(), h = whole.height();
  const int half = w / 2;
  auto litColumns = [h](const QImage& image, int from, int to) {
    int lit = 0;
    for (int x = from; x < to; ++x)
      for (int y = 0; y < h; ++y)
        if (quorvel::test::lit(image, x, y)) {
          ++lit;
          break;
        }
    return lit;
  };
  ASSERT_GT(litColumns(whole, 0, w), half + 20) << "the model is wider than a half";

  run(kCmdCompare);
  const QImage split = frameImage();
  constexpr int kEdge = 4;  // columns at each side edge of a half
  for (const auto& [from, to] : {std::pair{0, half}, std::pair{half + 1, w}}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(litColumns(split, from, from + kEdge), 0) << "clear of the left edge";
    EXPECT_EQ(litColumns(split, to - kEdge, to), 0) << "clear of the right edge";
    EXPECT_GT(litColumns(split, from, to), (to - from) / 2) << "and fills the half across";
  }

  run(kCmdCompare);
  EXPECT_EQ(frameImage(), whole) << "off again, the model fills the whole view";
}

// How many neighbouring pixels of a row in the middle of the view (inside
// the sphere, away from its rim) differ in lightness by more than the
// smooth change across one pixel of a shaded sphere: the facet edges of
// flat shading.
long facetSteps(const QImage& image) {
  long steps = 0;
  const int w = image.width(), h = image.height();
  for (int y = h / 4; y < 3 * h / 4; ++y)
    for (int x = w / 4; x + 1 < 3 * w / 4; ++x) {
      if (!lit(image, x, y) || !lit(image, x + 1, y)) continue;
      steps += std::abs(image.pixelColor(x, y).lightness() -
                        image.pixelColor(x + 1, y).lightness()) > 2;
    }
  return steps;
}

TEST_F(DisplayItems, SmoothShadingHidesTheFacetsOfARefinedSphere) {
  PpdPtr sphere = makeSphere(6, 8);
  loadSubdivisionSurface(sphere.get());
  run(kCmdSubdivisionDown);
  run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 2);
  const QImage flat = frameImage();
  run(kCmdSmoothShading);
  ASSERT_EQ(state().smoothShading, 1);
  const QImage smooth = frameImage();
  const long flatSteps = facetSteps(flat);
  const long smoothSteps = facetSteps(smooth);
  EXPECT_GT(flatSteps, 500) << "flat shading shows its facets";
  EXPECT_LT(smoothSteps, flatSteps / 5) << flatSteps << " " << smoothSteps;
  run(kCmdSmoothShading);
  EXPECT_EQ(frameImage(), flat) << "off again, the flat frame comes back";
}

// The whole picture: the dragon converted with Best Fit to 5,000 vertices,
// coloured by its deviation beside the original, saved as an image. Minutes
// long; run by tests/app/dragon_picture.sh.
TEST_F(DisplayItems, DISABLED_DragonPicture) {
  const std::string dragon = dataPath("meshes/dragon.smf");
  runOpen(kCmdOpenSmf, dragon);
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  if (!state().bestFit) run(kCmdBestFit);
  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  convertTo(dialog, 5000);
  processEvents();
  run(kCmdBestFit);  // the setting as it was
  ASSERT_TRUE(state().originalPpd) << prompts.messages.join("|").toStdString();
  std::printf("converted to %d vertices\n", state().currentPpd->vertexCount);
  run(kCmdDeviationColours);
  run(kCmdCompare);
  // The field is measured on a worker that the first frame starts; the
  // frames until it is done draw plain shading.
  const DeviationField* field = nullptr;
  for (int i = 0; i < 100 && !field; ++i) {
    view()->repaintNow();
    waitForDeviation(view()->scene());
    processEvents();
    field = deviationField(view()->scene(), state().displayedPpd, state().originalPpd.get());
  }
  view()->repaintNow();
  ASSERT_NE(field, nullptr);
  std::printf("largest deviation %.3f %% of the diagonal, scale top %g %%\n", field->maxPercent,
              view()->scene().lastScaleTop);
  const char* out = std::getenv("QUORVEL_DRAGON_PICTURE");
  prompts.scaleAnswer = 1;
  prompts.messages.clear();  // the conversion's own report
  runSave(kCmdSaveImage, out ? out : outFile("dragon.png"));
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
}

// fandisk.smf converted to 500 vertices and shown three levels down, with
// and without a feature angle of 30 degrees, saved as PNGs beside each other
// for looking at (a disabled test: run it by name with
// --gtest_also_run_disabled_tests; QUORVEL_PICTURE_DIR names the folder).
TEST_F(DisplayItems, DISABLED_FandiskPictures) {
  const char* dir = std::getenv("QUORVEL_PICTURE_DIR");
  const double before = state().featureAngle;
  for (const double angle : {0.0, 30.0}) {
    prompts.angleAnswer = angle;
    run(kCmdFeatureAngle);
    runOpen(kCmdOpenSmf, dataPath("meshes/fandisk.smf"));
    ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
    CConvertDialog* dialog = openConvertDialog();
    ASSERT_NE(dialog, nullptr);
    convertTo(dialog, 500);
    processEvents();
    for (int level = 0; level < 3; ++level) run(kCmdSubdivisionDown);
    run(kCmdFitModel);
    view()->repaintNow();
    prompts.scaleAnswer = 1;
    prompts.messages.clear();
    const std::string name = angle > 0 ? "fandisk-level3-creases.png" : "fandisk-level3-smooth.png";
    runSave(kCmdSaveImage, dir ? std::string(dir) + "/" + name : outFile(name));
    EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
  }
  prompts.angleAnswer = before;
  run(kCmdFeatureAngle);
}

}  // namespace
}  // namespace quorvel::test
