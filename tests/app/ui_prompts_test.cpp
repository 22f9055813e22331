// The real dialogs behind the prompt seam, inspected while they wait and
// then answered: the message box's caption and single OK button, the save
// dialog's overwrite question and lack of a default extension.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/quit_dialog.h"
#include "app/ui_prompts.h"

namespace quorvel {
namespace {

// Runs `inspect` on the modal dialog that `show` opens; `inspect` closes it.
template <typename Dialog>
void whileModal(const std::function<void()>& show, const std::function<void(Dialog&)>& inspect) {
  // These locals are captured by reference, so they must outlive the polling. They do as long as
  // show() blocks in the dialog's own event loop, where the timers fire.
  bool seen = false;
  std::function<void()> poll;
  poll = [&] {
    // The cast gives null both when no modal widget is up yet and when the active one is of
    // another class. Either way the poll tries again 10 ms later.
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      seen = true;
      inspect(*dialog);
      return;
    }
    QTimer::singleShot(10, poll);
  };
  // The timer has to be queued before show(), because show() returns only once the dialog is
  // closed.
  QTimer::singleShot(0, poll);
  show();
  // Without this check a prompt that opened no dialog would pass, since the expectations inside
  // inspect would not have run.
  EXPECT_TRUE(seen);
}

TEST(DefaultPrompts, MessageBoxIsCaptionedQuorvelWithOneOkButton) {
  UiPrompts prompts;
  whileModal<QMessageBox>([&] { prompts.message(nullptr, "Filename was bad!"); },
                          [](QMessageBox& box) {
                            EXPECT_EQ(box.windowTitle(), "Quorvel");
                            EXPECT_EQ(box.text(), "Filename was bad!");
                            const auto buttons = box.buttons();
                            // The assertion stops the lambda before buttons[0] can read from an
                            // empty list.
                            ASSERT_EQ(buttons.size(), 1);
                            EXPECT_EQ(box.standardButton(buttons[0]), QMessageBox::Ok);
                            buttons[0]->click();
                          });
}

TEST(DefaultPrompts, SaveDialogAsksBeforeOverwritingAndAddsNoExtension) {
  UiPrompts prompts;
  // A non-empty start value makes the last check meaningful: an empty answer can only have come
  // from saveFile.
  QString answer = "unset";
  whileModal<QFileDialog>([&] { answer = prompts.saveFile(nullptr, kPpdFilter); },
                          [](QFileDialog& dialog) {
                            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
                            EXPECT_TRUE(dialog.defaultSuffix().isEmpty());
                            EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
                            EXPECT_EQ(dialog.nameFilters(),
                                      (QStringList{"PPD Files (*.ppd)", "All Files (*)"}));
                            dialog.reject();
                          });
  EXPECT_TRUE(answer.isEmpty()) << "Cancel gives no path";
}

TEST(DefaultPrompts, OpenDialogStartsWithoutAFileName) {
  UiPrompts prompts;
  whileModal<QFileDialog>([&] { (void)prompts.openFile(nullptr, kVrmlFilter); },
                          [](QFileDialog& dialog) {
                            EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
                            // A file dialog may report its current folder as the selection when no
                            // file is chosen, so a folder counts as no file name here.
                            EXPECT_TRUE(dialog.selectedFiles().isEmpty() ||
                                        QFileInfo(dialog.selectedFiles().first()).isDir());
                            dialog.reject();
                          });
}

TEST(DefaultPrompts, ColourChooserCancelGivesNothing) {
  UiPrompts prompts;
  // The optional starts with a colour, so it is empty afterwards only if the cancelled chooser
  // returned nothing.
  std::optional<QColor> answer = QColor(Qt::red);
  whileModal<QColorDialog>([&] { answer = prompts.chooseColor(nullptr); },
                           [](QColorDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(answer.has_value());
}

TEST(DefaultPrompts, OwnDialogsRunModallyWithTheirResult) {
  UiPrompts prompts;
  CQuitDialog quit;
  // -1 is neither QDialog::Accepted (1) nor QDialog::Rejected (0), so a result that was not
  // assigned cannot pass.
  int result = -1;
  whileModal<CQuitDialog>([&] { result = prompts.execDialog(quit); },
                          [](CQuitDialog& dialog) { dialog.okButton()->click(); });
  EXPECT_EQ(result, QDialog::Accepted);
}

}  // namespace
}  // namespace quorvel
