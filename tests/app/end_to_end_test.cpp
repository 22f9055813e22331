// A user's whole run: open a real mesh, convert it to 1000 vertices, step
// down three levels, save the control mesh as PPD and extended VRML, read
// both back, and keep a picture of the shaded level with its control edges.
#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "formats/ppd_file.h"
#include "formats/vrml_file.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

using EndToEnd = AppTest;

TEST_F(EndToEnd, ConvertsStepsDownSavesReadsBackAndDraws) {
  runOpen(kCmdOpenSmf, dataPath("meshes/elephant.smf"));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 2775);

  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  convertTo(dialog, 1000);
  ASSERT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  Ppd* control = state().currentPpd.get();
  EXPECT_EQ(control->vertexCount, 1000);
  EXPECT_EQ(control->kind, 3u);
  EXPECT_MESH_SOUND(control);
  EXPECT_EQ(dialog->edit(kIdTargetL2)->text(), formatPercent(control->l2Percent));
  EXPECT_GT(control->l2Percent, 0.0);
  ASSERT_TRUE(dialog->grab().save(QString::fromStdString(outputPath("app-end-to-end-convert-dialog.png"))));

  run(kCmdSubdivisionBoundary);
  for (int i = 0; i < 3; ++i) run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 3);
  EXPECT_EQ(state().displayedPpd->faceCount, control->faceCount * 64);

  const std::string ppd = outFile("control.ppd");
  const std::string wrl = outFile("control.wrl");
  runSave(kCmdSavePpdSubdivision, ppd);
  runSave(kCmdSaveEvrmlSubdivision, wrl);
  ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join("|").toStdString();
  std::string error;
  PpdPtr fromPpd = readPpd(ppd, &error);
  ASSERT_TRUE(fromPpd) << error;
  EXPECT_EQ(fromPpd->vertexCount, control->vertexCount);
  EXPECT_EQ(fromPpd->faceCount, control->faceCount);
  EXPECT_EQ(sniffVrmlKind(wrl), 3);
  PpdPtr fromWrl = importVrml(wrl, &error);
  ASSERT_TRUE(fromWrl) << error;
  EXPECT_EQ(fromWrl->vertexCount, control->vertexCount);
  EXPECT_EQ(fromWrl->faceCount, control->faceCount);

  // The picture: the window as the user sees it.
  frame()->raise();
  view()->repaintNow();
  processEvents();
  const QImage frameImage = view()->grabFramebuffer();
  const QImage window = frame()->grab().toImage();
  const std::string png = outputPath("app-end-to-end-elephant-level3.png");
  ASSERT_TRUE(window.save(QString::fromStdString(png)));

  // Shaded grey faces and red control edges on the black background.
  int grey = 0, red = 0;
  for (int y = 0; y < frameImage.height(); y += 2)
    for (int x = 0; x < frameImage.width(); x += 2) {
      const QColor c = frameImage.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 60 && c.blue() < 60) ++red;
      else if (c.red() > 40 && std::abs(c.red() - c.green()) < 20 && std::abs(c.green() - c.blue()) < 20) ++grey;
    }
  EXPECT_GT(grey, 2000) << "shaded faces";
  EXPECT_GT(red, 200) << "control edges";
}

// The picture of a first run: spider.smf named on the command line (the
// eye starts inside it, so it is fitted on opening), Fit Model, converted
// to 1000 vertices, three levels down with the control edges.
TEST_F(EndToEnd, SpiderFromTheCommandLineFittedConvertedAndThreeLevelsDown) {
  restart({"quorvel", QString::fromStdString(dataPath("meshes/spider.smf"))});
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 762);
  EXPECT_NE(state().view.zoom, 1.0f) << "fitted on opening";
  run(kCmdFitModel);

  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  convertTo(dialog, 1000);
  ASSERT_EQ(prompts.messages, QStringList{"Conversion successfully finished."});
  Ppd* control = state().currentPpd.get();
  EXPECT_EQ(control->kind, 3u);
  EXPECT_LE(control->vertexCount, 1000);
  EXPECT_MESH_SOUND(control);
  dialog->button(kIdClose)->click();
  processEvents();

  run(kCmdSubdivisionBoundary);
  for (int i = 0; i < 3; ++i) run(kCmdSubdivisionDown);
  ASSERT_EQ(state().displayedPpd->level, 3);
  EXPECT_EQ(state().displayedPpd->faceCount, control->faceCount * 64);
  EXPECT_TRUE(frame()->readoutPane()->text().endsWith("level 3"));

  frame()->raise();
  view()->repaintNow();
  processEvents();
  const QImage frameImage = view()->grabFramebuffer();
  const std::string png = outputPath("app-end-to-end-spider-level3.png");
  ASSERT_TRUE(frame()->grab().toImage().save(QString::fromStdString(png)));

  // The fitted model covers a good part of the view: grey shaded faces with
  // red control edges, on the black background.
  int grey = 0, red = 0, background = 0;
  for (int y = 0; y < frameImage.height(); y += 2)
    for (int x = 0; x < frameImage.width(); x += 2) {
      const QColor c = frameImage.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 60 && c.blue() < 60)
        ++red;
      else if (c.red() > 40 && std::abs(c.red() - c.green()) < 20 &&
               std::abs(c.green() - c.blue()) < 20)
        ++grey;
      else if (c.red() < 10 && c.green() < 10 && c.blue() < 10)
        ++background;
    }
  const int samples = (frameImage.width() / 2) * (frameImage.height() / 2);
  EXPECT_GT(grey, samples / 40) << "shaded faces";
  EXPECT_GT(red, 500) << "control edges";
  EXPECT_GT(background, samples / 10) << "the whole model in view, with room around it";
}

}  // namespace
}  // namespace quorvel::test
