// The application tests' fixture: one CQuorvelApp for the process, a fresh
// main window per test, and prompts that answer file dialogs, the colour
// chooser and the modal dialogs from queues and record every message.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/main_frame.h"
#include "app/ui_prompts.h"
#include "model/mesh.h"

namespace quorvel {

class CConvertDialog;
class CQuorvelView;

namespace test {

struct FakePrompts : UiPrompts {
  QStringList messages;
  std::deque<QString> openAnswers;  // an empty answer (or none left) cancels
  std::deque<QString> saveAnswers;
  QStringList openFilters;
  QStringList saveFilters;
  std::optional<QColor> colorAnswer;
  std::optional<int> scaleAnswer;  // File > Save Image...'s multiple; none cancels
  QList<QSize> scaleViewSizes;     // the view sizes it was asked with
  int colorRequests = 0;
  QStringList dialogTitles;
  std::function<int(QDialog&)> onDialog;  // default: Rejected

  void message(QWidget*, const QString& text) override { messages.append(text); }
  QString openFile(QWidget*, const QString& filter) override;
  QString saveFile(QWidget*, const QString& filter) override;
  std::optional<int> chooseImageScale(QWidget*, QSize viewSize) override {
    scaleViewSizes.append(viewSize);
    return scaleAnswer;
  }
  std::optional<double> angleAnswer;  // Edit > Feature Angle...'s answer; none cancels
  std::optional<double> chooseFeatureAngle(QWidget*, double) override { return angleAnswer; }
  std::optional<QColor> chooseColor(QWidget*) override {
    ++colorRequests;
    return colorAnswer;
  }
  int execDialog(QDialog& dialog) override {
    dialogTitles.append(dialog.windowTitle());
    return onDialog ? onDialog(dialog) : QDialog::Rejected;
  }
};

// The same sphere stretched 400 times along x into slivers, which the
// classic rules freeze: a vertex-count conversion stops far above its target.
[[nodiscard]] PpdPtr makeSliverSphere();

// Public, so that the tables of cases can drive it.
class AppTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  [[nodiscard]] CMainFrame* frame() const { return frame_; }
  [[nodiscard]] CQuorvelView* view() const;
  [[nodiscard]] AppState& state() const { return appState(); }

  void run(int id) { frame_->runCommand(id); }
  // Runs an open or save command whose file dialog answers `path`.
  void runOpen(int id, const std::string& path);
  void runSave(int id, const std::string& path);

  // A file below the test-output folder, named for this test.
  [[nodiscard]] static std::string outFile(const std::string& name);
  [[nodiscard]] static std::string writePpdFile(const std::string& name, Ppd* mesh);
  [[nodiscard]] static std::string writeEvrmlFile(const std::string& name, Ppd* mesh, bool polygon);
  [[nodiscard]] static std::string writeText(const std::string& name, const std::string& text);

  // Loads a mesh through File > Open > PPD; asserts it arrived.
  void loadPpd(Ppd* mesh);
  // Loads a mesh through File > Open > Ext. VRML Sub. Surf.; its kind is 3.
  void loadSubdivisionSurface(Ppd* mesh);

  // File > Convert ...: the dialog that opened.
  [[nodiscard]] CConvertDialog* openConvertDialog();
  // A vertex-count conversion through a dialog (mode 1, target, OK).
  void convertTo(CConvertDialog* dialog, int target);

  void processEvents();
  // Closes the window and starts up again with this command line.
  void restart(const QStringList& arguments);

  FakePrompts prompts;
  QPointer<CMainFrame> frame_;
};

}  // namespace test
}  // namespace quorvel
