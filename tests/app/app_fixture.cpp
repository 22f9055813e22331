// The fixture and the test program's main: a CQuorvelApp made after the
// test list is known (listing the tests needs no display), the per-user
// settings redirected into a temporary folder.
#include "app_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <utility>
#include <vector>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_app.h"
#include "app/quorvel_view.h"
#include "formats/ppd_file.h"
#include "formats/vrml_file.h"
#include "test_mesh.h"

namespace quorvel::test {

// Plays the user while the real application runs inside the test process. main builds the one
// application object; each test then clears the settings, installs its prompts and starts a fresh
// main window, which is deleted afterwards. The open and save helpers queue a path and then run a
// command, whose file prompt takes the oldest answer. The file helpers put the running test's name
// into the names they write, so they work only inside a test.
QString FakePrompts::openFile(QWidget*, const QString& filter) {
  openFilters.append(filter);
  if (openAnswers.empty()) return {};
  QString answer = openAnswers.front();
  openAnswers.pop_front();
  return answer;
}

QString FakePrompts::saveFile(QWidget*, const QString& filter) {
  saveFilters.append(filter);
  if (saveAnswers.empty()) return {};
  QString answer = saveAnswers.front();
  saveAnswers.pop_front();
  return answer;
}

PpdPtr makeSliverSphere() {
  PpdPtr sphere = makeSphere(12, 16);
  std::vector<Vector3> points = vertexPositions(sphere.get());
  for (Vector3& p : points) p.x *= 400.0;
  return makeMesh(points, faceCorners(sphere.get()));
}

void AppTest::SetUp() {
  // Every test starts as a first run: no recent files or switches left in
  // the settings area by the tests before it in this process.
  QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kApplicationName))
      .clear();
  // The prompts go in before initInstance, so a message raised during start-up is recorded as
  // well.
  setUiPrompts(&prompts);
  CConvertDialog::setProgressDelayMs(500);
  CQuorvelApp* app = CQuorvelApp::instance();
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(app->initInstance());
  frame_ = app->mainFrame();
  ASSERT_TRUE(frame_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_));
  processEvents();
}

void AppTest::TearDown() {
  // Deleting the window clears the QPointer. The prompts are detached last, since they are a
  // member of this fixture and must stay reachable until the window is gone.
  delete frame_.data();
  processEvents();
  setUiPrompts(nullptr);
}

CQuorvelView* AppTest::view() const { return frame_->view(); }

void AppTest::processEvents() {
  // A plain processEvents leaves deleteLater requests pending when no event loop is running, so
  // they are delivered explicitly first.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void AppTest::restart(const QStringList& arguments) {
  // The old window goes first, but prompts and settings are kept: messages recorded before the
  // restart still count afterwards.
  delete frame_.data();
  processEvents();
  CQuorvelApp* app = CQuorvelApp::instance();
  ASSERT_TRUE(app->initInstance(arguments));
  frame_ = app->mainFrame();
  ASSERT_TRUE(frame_);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_));
  processEvents();
}

void AppTest::runOpen(int id, const std::string& path) {
  // Queued before the command runs, because the prompt is answered during it. A command that asks
  // for no file leaves the answer for the next one that does.
  prompts.openAnswers.push_back(QString::fromStdString(path));
  run(id);
}

void AppTest::runSave(int id, const std::string& path) {
  prompts.saveAnswers.push_back(QString::fromStdString(path));
  run(id);
}

std::string AppTest::outFile(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string stem = std::string("app-") + info->test_suite_name() + "." + info->name() + "-" + name;
  // Parameterized tests have slashes in their names, which would be read as folders:
  // Suite/0.Case/1 becomes Suite_0.Case_1.
  for (char& c : stem)
    if (c == '/') c = '_';
  return outputPath(stem);
}

std::string AppTest::writePpdFile(const std::string& name, Ppd* mesh) {
  const std::string path = outFile(name);
  EXPECT_TRUE(writePpd(path, mesh)) << path;
  return path;
}

std::string AppTest::writeEvrmlFile(const std::string& name, Ppd* mesh, bool polygon) {
  const std::string path = outFile(name);
  EXPECT_TRUE(writeEvrml(path, mesh, polygon)) << path;
  return path;
}

std::string AppTest::writeText(const std::string& name, const std::string& text) {
  const std::string path = outFile(name);
  writeFileText(path, text);
  return path;
}

void AppTest::loadPpd(Ppd* mesh) {
  runOpen(kCmdOpenPpd, writePpdFile("loaded.ppd", mesh));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
}

void AppTest::loadSubdivisionSurface(Ppd* mesh) {
  runOpen(kCmdOpenEvrmlSubdivision, writeEvrmlFile("loaded-subdiv.wrl", mesh, false));
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  ASSERT_EQ(state().currentPpd->kind, 3u);
}

CConvertDialog* AppTest::openConvertDialog() {
  // Earlier dialogs can still be open, so the new one is found by comparing with the list taken
  // before the command; the result is null if none appeared.
  const auto before = frame_->findChildren<CConvertDialog*>();
  run(kCmdConvert);
  for (CConvertDialog* dialog : frame_->findChildren<CConvertDialog*>())
    if (!before.contains(dialog)) return dialog;
  return nullptr;
}

void AppTest::convertTo(CConvertDialog* dialog, int target) {
  dialog->button(kIdVertexRadio)->click();
  dialog->edit(kIdTargetVertexCount)->setText(QString::number(target));
  dialog->button(kIdVertexOk)->click();
}

}  // namespace quorvel::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // The settings area goes to a folder of this run, not the user's own.
  QTemporaryDir config;
  // Must be set before the first QSettings is created, as Qt reads the variable to find the
  // settings folder.
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  quorvel::setDefaultSurfaceFormat();
  auto app = std::make_unique<quorvel::CQuorvelApp>(argc, argv);
  const int result = RUN_ALL_TESTS();
  app.reset();
  return result;
}
