// The fit beside the status-bar readout: measured in the background after a
// conversion, the figures the fit library gives for the same meshes, and gone
// once the current mesh is replaced.
#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QString>
#include <QThread>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/main_frame.h"
#include "app_fixture.h"
#include "fit/fit.h"
#include "model/topology.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

class FitReadout : public AppTest {
 protected:
  QString fitText() const { return frame()->fitPane()->text(); }

  // Lets the window run until the measurement has reported.
  bool waitForFit() {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 60000) {
      processEvents();
      if (fitText().startsWith(QStringLiteral("fit rms"))) return true;
      QThread::msleep(5);
    }
    return false;
  }

  // What the fit library says of the current mesh against the original.
  QString expectedText() {
    FitSettings settings;
    settings.threads = 2;  // the figures do not depend on it
    std::string error;
    FitReferencePtr reference = makeFitReference(state().originalPpd.get(), settings, &error);
    PpdPtr control(copyPpd(state().currentPpd.get()));
    FitResult fit;
    EXPECT_TRUE(reference && measureFit(*reference, loopSurface(control.get(), 3), &fit, &error))
        << error;
    return QStringLiteral("fit rms %1 %  Hausdorff %2 %")
        .arg(fit.rms, 0, 'g', 3)
        .arg(fit.hausdorff, 0, 'g', 3);
  }
};

TEST_F(FitReadout, ShowsTheFitOfAConversionOnceMeasuredAndForgetsItOnReset) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  EXPECT_TRUE(fitText().isEmpty());
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 60);
  // The conversion has returned and the window runs on while the fit is
  // measured.
  EXPECT_EQ(fitText(), QStringLiteral("fit: measuring"));
  ASSERT_TRUE(waitForFit()) << fitText().toStdString();
  EXPECT_EQ(fitText(), expectedText());

  run(kCmdSubdivisionDown);  // a level of the current mesh keeps the figures
  EXPECT_EQ(fitText(), expectedText());
  run(kCmdSubdivisionUp);

  d->button(kIdReset)->click();
  processEvents();
  EXPECT_TRUE(fitText().isEmpty());
}

TEST_F(FitReadout, AMeasurementOvertakenByAnotherConversionIsDropped) {
  PpdPtr sphere = makeSphere(16, 24);
  loadSubdivisionSurface(sphere.get());
  CConvertDialog* d = openConvertDialog();
  convertTo(d, 120);
  convertTo(d, 50);
  ASSERT_TRUE(waitForFit()) << fitText().toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 50);
  EXPECT_EQ(fitText(), expectedText());
  // The first measurement reports too, later or earlier: never over the
  // second one's figures.
  for (int i = 0; i < 50; ++i) {
    processEvents();
    QThread::msleep(5);
  }
  EXPECT_EQ(fitText(), expectedText());
  run(kCmdClose);
  EXPECT_TRUE(fitText().isEmpty());
}

}  // namespace
}  // namespace quorvel::test
