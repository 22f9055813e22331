// The main window's menus, accelerators, status bar and commands: every
// message with its trigger, flows A to D, the document states, the check
// marks and the saves.
#include <QAbstractButton>
#include <QAction>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <sys/stat.h>

#include "app/command_ids.h"
#include "app/convert_dialog.h"
#include "app/quorvel_app.h"
#include "app/quorvel_view.h"
#include "app_fixture.h"
#include "formats/common_formats.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/alloc_fault.h"
#include "subdiv/subdivision.h"
#include "test_mesh.h"

namespace quorvel::test {
namespace {

using MainFrame = AppTest;

// A header count that is no number: the PPD reader refuses it.
constexpr const char* kBadPpd = "header\n\tvertex\tmany\nend\n";

// One menu entry as shown: its text, or "-" for a separator, ">" marking a
// submenu; the shortcut Qt shows after the tab; the command id.
struct MenuLine {
  const char* text;
  const char* shortcut;
  // 0 for a separator or an item that opens a submenu, because linesOf reports 0 when an action
  // carries no data.
  int id;
};

// The strings are owned here because the texts read from an action are temporaries. Comparing them
// with the char pointers of MenuLine compares contents, since one side is a std::string.
struct ShownLine {
  std::string text;
  std::string shortcut;
  int id;
};

// Reads one level of a menu in display order. An item that opens a submenu gives a single line and
// is not descended into, so each submenu needs an expectMenu call of its own.
std::vector<ShownLine> linesOf(QMenu* menu) {
  std::vector<ShownLine> lines;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      // A separator becomes a fixed line, whatever text or data the action may hold, so that a
      // table can write it as {"-", "", 0}.
      lines.push_back({"-", "", 0});
      continue;
    }
    // QKeySequence::toString gives the portable form by default, so "Ctrl+Q" in a table does not
    // depend on the platform's or the language's way of showing keys.
    lines.push_back({action->text().toStdString(), action->shortcut().toString().toStdString(),
                     action->data().isValid() ? action->data().toInt() : 0});
  }
  return lines;
}

// Compares a menu with its table line by line. The ASSERTs need a void function and leave this
// helper alone: after a failure here the calling test still goes on to its next menu.
void expectMenu(QMenu* menu, const std::vector<MenuLine>& expected) {
  ASSERT_NE(menu, nullptr);
  const std::vector<ShownLine> actual = linesOf(menu);
  // The sizes must agree before the loop, which uses the indices of the expected lines on the
  // actual ones.
  ASSERT_EQ(actual.size(), expected.size()) << menu->title().toStdString();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].text, expected[i].text) << menu->title().toStdString() << " item " << i;
    EXPECT_EQ(actual[i].shortcut, expected[i].shortcut) << expected[i].text;
    EXPECT_EQ(actual[i].id, expected[i].id) << expected[i].text;
  }
}

// Finds a submenu by the exact text of its item, looking one level down. A wrong title gives a
// null pointer, which expectMenu reports as a failure.
QMenu* submenu(QMenu* menu, const char* title) {
  for (QAction* action : menu->actions())
    if (action->menu() && action->text() == QLatin1String(title)) return action->menu();
  return nullptr;
}

TEST_F(MainFrame, MenuBarHoldsTheFourMenusInOrder) {
  // The order matters beyond this test: the others fetch menus by position, such as topMenu(1) for
  // Edit and topMenu(2) for Display.
  const QList<QAction*> tops = frame()->menuBar()->actions();
  ASSERT_EQ(tops.size(), 4);
  EXPECT_EQ(tops[0]->text(), "File(&F)");
  EXPECT_EQ(tops[1]->text(), "Edit(&E)");
  EXPECT_EQ(tops[2]->text(), "Display(&V)");
  EXPECT_EQ(tops[3]->text(), "Help(&H)");
}

TEST_F(MainFrame, MenusListTheirItemsSeparatorsAndAccelerators) {
  QMenu* file = frame()->topMenu(0);
  // Close and the separator above the recent files (none yet) join the
  // documented items. The keys of the drawing window stand beside their
  // items (in the shortcut column, though the window handles them). The
  // documented commands stand here as their numbers, so
  // this table also pins the ids the menus and accelerators are known by; the
  // window's own additions go by name.
  expectMenu(file, {{"Open...", "", 0},
                    {"Save...", "", 0},
                    {"Save Image...", "", kCmdSaveImage},
                    {"Close", "", kCmdClose},
                    {"-", "", 0},
                    {"Exit(&X)", "Ctrl+Q", 57665}});
  expectMenu(submenu(file, "Open..."), {{"VRML(wrl)", "Ctrl+F", 32849},
                                        {"Ext. VRML Poly.(wrl)", "", 32860},
                                        {"Ext. VRML Sub. Surf.(wrl)", "", 32861},
                                        {"-", "", 0},
                                        {"PPD (.ppd)", "Ctrl+O", 57601},
                                        {"SMF (smf)", "", 32840},
                                        {"Other Mesh (obj, ply, off, stl, gltf, glb)", "", kCmdOpenOtherMesh},
                                        {"-", "", 0},
                                        {"View (vw)", "Ctrl+V", 32829}});
  expectMenu(submenu(file, "Save..."),
             {{"Ext. VRML Poly.(wrl)", "", 32857},
              {"Ext. VRML Sub. Surf. (wrl)", "", 32858},
              {"-", "", 0},
              {"PPD Poly (ppd)", "", 32863},
              {"PPD Sub. Surf (.ppd)", "", 32794},
              {"SMF Poly (smf)", "", 32864},
              {"SMF Sub. Surf (smf)", "", 32841},
              {"Other Mesh Poly (obj, ply, off, stl, gltf, glb)", "", kCmdSaveOtherMeshPolygon},
              {"Other Mesh Sub. Surf (obj, ply, off, stl, gltf, glb)", "", kCmdSaveOtherMeshSubdivision},
              {"-", "", 0},
              {"View (vw)", "", 32830}});
  expectMenu(frame()->topMenu(1), {{"Convert ...", "", 32853},
                                   {"Repair Before Converting", "", kCmdRepairBeforeConverting},
                                   {"Fill Holes Before Converting", "",
                                    kCmdFillHolesBeforeConverting},
                                   {"Best Fit", "", kCmdBestFit},
                                   {"Feature Angle...", "", kCmdFeatureAngle},
                                   {"-", "", 0},
                                   {"Undo", "Ctrl+Z", kCmdUndo},
                                   {"Redo", "Ctrl+Y", kCmdRedo}});
  QMenu* display = frame()->topMenu(2);
  expectMenu(display, {{"Shading", "Z", 32778},
                       {"Wireframe", "X", 32777},
                       {"Subdivision Boundary", "", 32854},
                       {"Subdivision", "", 0},
                       {"Original Mesh", "", 32859},
                       {"Fit Model", "F", kCmdFitModel},
                       {"Points", "C", kCmdShowPoints},
                       {"Deviation Colours", "", kCmdDeviationColours},
                       {"Compare", "", kCmdCompare},
                       {"Smooth Shading", "", kCmdSmoothShading},
                       {"-", "", 0},
                       {"Background Color ...", "", 32821},
                       {"Gradient Background", "", 32835},
                       {"-", "", 0},
                       {"Mesh Statistics", "", kCmdMeshStatistics}});
  expectMenu(submenu(display, "Subdivision"), {{"Up", "M", 32851}, {"Down", "N", 32852}});
  expectMenu(frame()->topMenu(3), {{"Versions(Quorvel) (&A)...", "", 57664}});
}

// The two lists work together. An id in `all` that is missing from `checkable` is expected not to
// be checkable, and an id that stands in `checkable` alone is never looked at, so a switch has to
// be entered in both.
TEST_F(MainFrame, EveryItemIsEnabledAndOnlyTheSwitchesAreCheckable) {
  const int checkable[] = {kCmdShading,      kCmdWireframe,          kCmdSubdivisionBoundary,
                           kCmdOriginalMesh, kCmdGradientBackground, kCmdRepairBeforeConverting,
                           kCmdBestFit,      kCmdShowPoints,         kCmdFillHolesBeforeConverting};
  const int all[] = {kCmdOpenVrml,
                     kCmdOpenEvrmlPolygon,
                     kCmdOpenEvrmlSubdivision,
                     kCmdOpenPpd,
                     kCmdOpenSmf,
                     kCmdOpenView,
                     kCmdSaveEvrmlPolygon,
                     kCmdSaveEvrmlSubdivision,
                     kCmdSavePpdPolygon,
                     kCmdSavePpdSubdivision,
                     kCmdSaveSmfPolygon,
                     kCmdSaveSmfSubdivision,
                     kCmdSaveView,
                     kCmdExit,
                     kCmdConvert,
                     kCmdShading,
                     kCmdWireframe,
                     kCmdSubdivisionBoundary,
                     kCmdSubdivisionUp,
                     kCmdSubdivisionDown,
                     kCmdOriginalMesh,
                     kCmdBackgroundColor,
                     kCmdGradientBackground,
                     kCmdAbout,
                     kCmdOpenOtherMesh,
                     kCmdSaveOtherMeshPolygon,
                     kCmdSaveOtherMeshSubdivision,
                     kCmdRepairBeforeConverting,
                     kCmdFillHolesBeforeConverting,
                     kCmdBestFit,
                     kCmdSaveImage,
                     kCmdUndo,
                     kCmdRedo,
                     kCmdShowPoints};
  for (int id : all) {
    QAction* action = frame()->actionById(id);
    ASSERT_NE(action, nullptr) << id;
    EXPECT_TRUE(action->isEnabled()) << id;
    // Both sides are booleans, so the comparison fails for a switch that cannot be checked as well
    // as for a plain command that can.
    EXPECT_EQ(action->isCheckable(), std::find(std::begin(checkable), std::end(checkable), id) !=
                                         std::end(checkable))
        << id;
  }
  EXPECT_TRUE(frame()->actionById(kCmdShading)->isChecked()) << "Shading is checked initially";
  EXPECT_FALSE(frame()->actionById(kCmdWireframe)->isChecked());
}

// The menus from a top menu down to the one that holds `action`, or nothing.
bool menuPathTo(QMenu* menu, QAction* action, std::vector<QMenu*>& path) {
  // A depth-first search that backtracks. The menu is pushed before its items are tried and popped
  // again if none leads to the action, so a failed search leaves the path as it found it, and a
  // successful one leaves the holder of the action at the back.
  path.push_back(menu);
  for (QAction* item : menu->actions()) {
    if (item == action) return true;
    if (item->menu() && menuPathTo(item->menu(), action, path)) return true;
  }
  path.pop_back();
  return false;
}

TEST_F(MainFrame, StatusBarShowsReadyThenTheHighlightedItemsPrompt) {
  EXPECT_EQ(frame()->messagePane()->text(), "Ready");
  // Every documented command, in the order of the command table: what the
  // message pane shows while its item is highlighted in the open menu.
  const struct {
    int id;
    const char* shown;
  } cases[] = {
      {kCmdOpenVrml, "Open VRML File"},
      {kCmdOpenEvrmlPolygon, ""},  // no prompt: an empty pane
      {kCmdOpenEvrmlSubdivision, ""},
      {kCmdOpenPpd, "Open PPD"},  // the text before the line break
      {kCmdOpenSmf, "Open SMF file"},
      {kCmdOpenView, "Open VW File."},
      {kCmdSaveEvrmlPolygon, "Save VRML As a Polygon"},
      {kCmdSaveEvrmlSubdivision, "Save VRML As a Subdivision Surface"},
      {kCmdSavePpdPolygon, "Save PPD Poly File"},
      {kCmdSavePpdSubdivision, "Save PPD Sub. Surf File"},
      {kCmdSaveSmfPolygon, "Save SMF Poly. File"},
      {kCmdSaveSmfSubdivision, "Save SMF Sub. Surf. File"},
      {kCmdSaveView, "Save View File."},
      {kCmdExit, "Exit Quorvel"},
      {kCmdConvert, "Convert to Subdiv. Surface"},
      {kCmdShading, ""},
      {kCmdWireframe, ""},
      {kCmdSubdivisionBoundary, "Subdivision Boundary"},
      {kCmdSubdivisionUp, "Subdivion 1-level up"},
      {kCmdSubdivisionDown, "Subdivion 1-level down"},
      {kCmdOriginalMesh, "Display Original Mesh"},
      {kCmdBackgroundColor, "Edit Background Color"},
      {kCmdGradientBackground, "Gradient background"},
      {kCmdAbout, "Version Information"},
  };
  for (const auto& c : cases) {
    QAction* action = frame()->actionById(c.id);
    ASSERT_NE(action, nullptr) << c.id;
    std::vector<QMenu*> path;
    // Tries the top menus in turn and stops at the first that leads to the action. The test for an
    // empty path works because a failed menuPathTo takes back what it pushed.
    for (int top = 0; top < 4 && path.empty(); ++top) menuPathTo(frame()->topMenu(top), action, path);
    ASSERT_FALSE(path.empty()) << c.id << " is in no menu";
    // Open the menus down to the item without highlighting the submenu
    // entries on the way, so the pane still says "Ready" when the item is
    // highlighted and an item without a prompt has to empty it.
    QPoint at = frame()->mapToGlobal(QPoint(20, 20));
    // popup returns at once, where exec would wait for the menu to close, so the whole chain can
    // be open together. Each menu is moved 40 right and 10 down from the one before.
    for (QMenu* menu : path) {
      menu->popup(at);
      at += QPoint(40, 10);
    }
    processEvents();
    ASSERT_EQ(frame()->messagePane()->text().toStdString(), "Ready") << c.id;
    // Highlights the item directly, without moving the mouse. The next check makes sure that the
    // highlight took, so that an empty pane is owed to the missing prompt and not to an item that
    // was never active.
    path.back()->setActiveAction(action);
    EXPECT_EQ(path.back()->activeAction(), action) << c.id;
    EXPECT_EQ(frame()->messagePane()->text().toStdString(), c.shown) << c.id;
    // Closes from the innermost menu outwards, the reverse of the order in which they were opened.
    for (auto menu = path.rbegin(); menu != path.rend(); ++menu) (*menu)->hide();
    // Polled for up to a second instead of read at once, since the text may come back only when
    // events run. The next case depends on it: it begins by asserting that the pane says "Ready".
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame()->messagePane()->text() == "Ready"; }, 1000))
        << c.id;
  }
}

TEST_F(MainFrame, StatusBarReturnsToReadyWhenTheMenuCloses) {
  QMenu* edit = frame()->topMenu(1);
  edit->popup(frame()->mapToGlobal(QPoint(20, 20)));
  processEvents();
  // hover() sends the action's hovered signal without a mouse, which is enough for the prompt to
  // appear.
  frame()->actionById(kCmdConvert)->hover();
  EXPECT_EQ(frame()->messagePane()->text(), "Convert to Subdiv. Surface");
  edit->hide();
  // Lets the event loop run for 20 ms before the pane is read, so the return to "Ready" need not
  // happen inside hide() itself.
  QTest::qWait(20);
  EXPECT_EQ(frame()->messagePane()->text(), "Ready");
}

TEST_F(MainFrame, StatusBarCarriesTheThreeKeyboardIndicators) {
  EXPECT_EQ(frame()->indicatorPane(0)->text(), "CAP");
  EXPECT_EQ(frame()->indicatorPane(1)->text(), "NUM");
  EXPECT_EQ(frame()->indicatorPane(2)->text(), "SCRL");
}

// Every message box with its trigger.
struct MessageCase {
  const char* name;
  // Runs after the table is built, with the fixture of the test that uses it. The string starts
  // empty and has to be set only where the expected text contains the path.
  std::function<void(AppTest&, std::string&)> trigger;  // fills in the path when there is one
  // Called after the trigger, with the path the trigger left behind.
  std::function<QString(const std::string&)> expected;  // the first line of the message
};

// The parameter is an index into messageCases(). The table is built anew wherever it is needed, so
// the index stays meaningful only while the order of the table is the same on each call.
class MainFrameMessages : public AppTest, public ::testing::WithParamInterface<int> {};

// Builds the table of triggers and expected texts. Nothing is opened or saved while it is built;
// that happens when a trigger is called. The closures outlive this function, so they capture by
// copy: references to `loaded` or `plainWorld` would dangle once it returns.
std::vector<MessageCase> messageCases() {
  // Makes an `expected` function that ignores the path. It keeps the pointer and not a copy of the
  // text, so it must be given a string literal or something else that lives as long.
  auto fixed = [](const char* text) {
    return [text](const std::string&) { return QString::fromLatin1(text); };
  };
  // Brings the window into the loaded state with a PPD mesh. Such a mesh has kind 0, so this
  // serves both the refusals of a second open and those of the subdivision levels.
  auto loaded = [](AppTest& t) {
    PpdPtr grid = makeGrid(2);
    t.runOpen(kCmdOpenPpd, AppTest::writePpdFile("msg.ppd", grid.get()));
  };
  // A plain VRML world of one triangle, without the marks of the extended kinds. It is a good file
  // for the plain VRML command and the wrong one for Extended VRML Polygon.
  const std::string plainWorld =
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, "
      "0 1 0] } coordIndex [0 1 2 -1] } }\n";
  return {
      {"VrmlOpenWhileLoaded",
       [=](AppTest& t, std::string&) {
         loaded(t);
         // The file need not exist: with a mesh loaded the command refuses before it asks for a
         // name, as AlreadyOpenedRefusalShowsNoFileDialog checks.
         t.runOpen(kCmdOpenVrml, "/none.wrl");
       },
       fixed("A file has already opened.")},
      {"EvrmlPolygonOpenWhileLoaded",
       [=](AppTest& t, std::string&) {
         loaded(t);
         t.runOpen(kCmdOpenEvrmlPolygon, "/none.wrl");
       },
       fixed("A file has already opened.")},
      {"EvrmlSubdivisionOpenWhileLoaded",
       [=](AppTest& t, std::string&) {
         loaded(t);
         t.runOpen(kCmdOpenEvrmlSubdivision, "/none.wrl");
       },
       fixed("A file has already opened.")},
      {"VrmlOpenOfMarkedFile",
       [](AppTest& t, std::string&) {
         PpdPtr grid = makeGrid(2);
         // With true as its last argument the helper writes the polygon kind of extended VRML, and
         // with false the subdivision kind. The plain VRML command has to turn down a file so
         // marked, although it too is a .wrl.
         t.runOpen(kCmdOpenVrml, AppTest::writeEvrmlFile("poly.wrl", grid.get(), true));
       },
       fixed("This file is not a VRML file.")},
      {"EvrmlPolygonOpenOfPlainWorld",
       [=](AppTest& t, std::string&) {
         t.runOpen(kCmdOpenEvrmlPolygon, AppTest::writeText("plain.wrl", plainWorld));
       },
       fixed("This file is not a Extended VRML Polygon file.")},
      {"EvrmlSubdivisionOpenOfPolygonFile",
       [](AppTest& t, std::string&) {
         PpdPtr grid = makeGrid(2);
         t.runOpen(kCmdOpenEvrmlSubdivision, AppTest::writeEvrmlFile("poly.wrl", grid.get(), true));
       },
       fixed("This file is not a Extended VRML Subdiv. file.")},
      {"VrmlOpenOfMissingFile",
       [](AppTest& t, std::string&) { t.runOpen(kCmdOpenVrml, AppTest::outFile("missing.wrl")); },
       fixed("This file is not a VRML file.")},
      // At once: opening a FIFO would wait for a writer (the format tests
      // bound that wait).
      {"VrmlOpenOfFifo",
       [](AppTest& t, std::string&) {
         const std::string fifo = AppTest::outFile("pipe.wrl");
         // mkfifo fails if the name is taken, for instance by a pipe left from a run that was cut
         // short. remove() of a name that does not exist is no error.
         std::filesystem::remove(fifo);
         // A failure here returns from this lambda alone. The test then goes on without a message
         // and fails on its count too.
         ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
         t.runOpen(kCmdOpenVrml, fifo);
         std::filesystem::remove(fifo);
       },
       fixed("This file is not a VRML file.")},
      {"VrmlImportWithoutShapes",
       [](AppTest& t, std::string& path) {
         // The header is that of a VRML file, so the check of the kind passes and the failure
         // comes from the import, which finds no shape. That is why this message names the path,
         // where the cases above say that the file is not a VRML file.
         path = AppTest::writeText("empty.wrl", "#VRML V2.0 utf8\nGroup { }\n");
         t.runOpen(kCmdOpenVrml, path);
       },
       [](const std::string& path) {
         return QStringLiteral("Can't open %1.").arg(QString::fromStdString(path));
       }},
      {"PpdReaderRefusal",
       [](AppTest& t, std::string&) {
         t.runOpen(kCmdOpenPpd, AppTest::writeText("bad.ppd", kBadPpd));
       },
       fixed("Filename was bad!")},
      {"SmfReaderRefusal",
       [](AppTest& t, std::string&) {
         // One vertex and a face that asks for vertices 2 and 9: the indices point past the end of
         // the list.
         t.runOpen(kCmdOpenSmf, AppTest::writeText("bad.smf", "v 0 0 0\nf 1 2 9\n"));
       },
       fixed("Filename was bad!")},
      {"PpdOpenOfMissingFile",
       [](AppTest& t, std::string&) { t.runOpen(kCmdOpenPpd, AppTest::outFile("missing.ppd")); },
       fixed("Filename was bad!")},
      {"OtherMeshReaderRefusal",
       [](AppTest& t, std::string&) {
         // A face with no vertices at all before it, so its first index is already out of range.
         t.runOpen(kCmdOpenOtherMesh, AppTest::writeText("bad.obj", "f 1 2 3\n"));
       },
       fixed("Filename was bad!")},
      {"ConvertWithoutMesh", [](AppTest& t, std::string&) { t.run(kCmdConvert); },
       fixed("vrml is not open.")},
      {"SubdivisionDownOnPpdMesh",
       [=](AppTest& t, std::string&) {
         loaded(t);
         t.run(kCmdSubdivisionDown);
       },
       fixed("Subdivision can be executed only for a Extended VRML Subdiv. File")},
      {"SubdivisionUpOnPpdMesh",
       [=](AppTest& t, std::string&) {
         loaded(t);
         t.run(kCmdSubdivisionUp);
       },
       fixed("Subdivision can be executed only for a Extended VRML Subdiv. File")},
      {"SaveToUnwritablePath",
       [=](AppTest& t, std::string& path) {
         loaded(t);
         // The folder is missing, so creating the file fails whatever rights the user running the
         // tests has. A write-protected folder would not stop root.
         path = "/nonexistent-folder/out.ppd";
         t.runSave(kCmdSavePpdSubdivision, path);
       },
       [](const std::string& path) {
         return QStringLiteral("Can't write %1.").arg(QString::fromStdString(path));
       }},
      {"ViewSaveToUnwritablePath",
       [](AppTest& t, std::string& path) {
         // No mesh is loaded here: a view can be saved without one, so the failure comes from the
         // path and nothing else.
         path = "/nonexistent-folder/out.vw";
         t.runSave(kCmdSaveView, path);
       },
       [](const std::string& path) {
         return QStringLiteral("Can't write %1.").arg(QString::fromStdString(path));
       }},
  };
}

TEST_P(MainFrameMessages, ShowsTheTextOfItsTrigger) {
  const MessageCase c = messageCases()[static_cast<std::size_t>(GetParam())];
  std::string path;
  c.trigger(*this, path);
  // Exactly one message: a trigger that loads a mesh first must do so silently, and a failure must
  // not be reported twice.
  ASSERT_EQ(prompts.messages.size(), 1) << c.name << ": " << prompts.messages.join(" | ").toStdString();
  // section('\n', 0, 0) cuts the message at its first line break. Any reason given on a later line
  // is left to the tests below, which keeps system texts out of this table.
  EXPECT_EQ(prompts.messages[0].section('\n', 0, 0), c.expected(path)) << c.name;
}

// Range leaves out its end, so the indices run from 0 to size - 1 and a case added to the table is
// picked up by itself. The range and the names are worked out when the tests are registered,
// before a fixture exists, so building the table must not need a window.
INSTANTIATE_TEST_SUITE_P(EveryMessage, MainFrameMessages,
                         ::testing::Range(0, static_cast<int>(messageCases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // GoogleTest makes this part of the test's name, so the names in the
                           // table must be unique and made of letters, digits or underscores.
                           return std::string(messageCases()[static_cast<std::size_t>(info.param)].name);
                         });

TEST_F(MainFrame, ReaderRefusalNamesTheFileAndLineOnTheNextLine) {
  // Two vertices and a face that asks for a ninth, which the reader has to refuse.
  const std::string path = writeText("bad.smf", "v 0 0 0\nv 1 0 0\nf 1 2 9\n");
  runOpen(kCmdOpenSmf, path);
  ASSERT_EQ(prompts.messages.size(), 1);
  const QStringList lines = prompts.messages[0].split('\n');
  // Asserted before lines[1] is read, which would be out of range for a message of one line.
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[0], "Filename was bad!");
  EXPECT_TRUE(lines[1].contains(QString::fromStdString(path))) << lines[1].toStdString();
}

// Every failed save names the file on the first line, in the documented
// words, and the reason on the second: the path and what the system said.
TEST_F(MainFrame, FailedSavesGiveTheReasonOnTheSecondLine) {
  PpdPtr grid = makeGrid(2);
  // The mesh saves need a mesh: without one they return before asking for a name, and no message
  // would come.
  loadSubdivisionSurface(grid.get());
  const struct {
    int id;
    const char* name;
  } cases[] = {
      {kCmdSaveEvrmlPolygon, "poly.wrl"}, {kCmdSaveEvrmlSubdivision, "subsurf.wrl"},
      {kCmdSaveView, "camera.vw"},        {kCmdSavePpdSubdivision, "subsurf.ppd"},
      {kCmdSaveSmfPolygon, "poly.smf"},   {kCmdSaveOtherMeshPolygon, "poly.obj"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prompts.messages.clear();
    // The folder is not created anywhere in this test, so opening the file fails with ENOENT, the
    // error looked for on the second line below.
    const std::string path = outFile("missing-folder") + "/" + c.name;
    runSave(c.id, path);
    ASSERT_EQ(prompts.messages.size(), 1);
    const QStringList lines = prompts.messages[0].split('\n');
    ASSERT_EQ(lines.size(), 2) << prompts.messages[0].toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Can't write %1.").arg(QString::fromStdString(path)));
    EXPECT_TRUE(lines[1].contains(QString::fromStdString(path))) << lines[1].toStdString();
    // strerror answers in the encoding of the locale, hence fromLocal8Bit. Taking the text from
    // the system keeps the check independent of the wording and the language.
    EXPECT_TRUE(lines[1].contains(QString::fromLocal8Bit(std::strerror(ENOENT))))
        << lines[1].toStdString();
  }
}

// Opening a FIFO waits for a writer: a view file that is a FIFO is refused
// at once, with a message, and the camera stays.
TEST_F(MainFrame, ViewOpenRefusesAFifoWithoutWaiting) {
  const std::string fifo = outFile("pipe.vw");
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  // A value other than the 1 a view may start with, so that a camera reset by the refused open
  // would show.
  state().view.zoom = 3.0f;
  runOpen(kCmdOpenView, fifo);
  // The same file is refused by the menu command and by openPath. Each gives its own message,
  // which makes the two counted below.
  EXPECT_FALSE(frame()->openPath(QString::fromStdString(fifo)));  // as from the command line
  EXPECT_FLOAT_EQ(state().view.zoom, 3.0f);
  ASSERT_EQ(prompts.messages.size(), 2);
  for (const QString& message : prompts.messages) {
    const QStringList lines = message.split('\n');
    ASSERT_EQ(lines.size(), 2) << message.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Can't open %1.").arg(QString::fromStdString(fifo)));
    EXPECT_TRUE(lines[1].endsWith("not a regular file (a FIFO)")) << lines[1].toStdString();
  }
  std::filesystem::remove(fifo);
}

// What a VRML import left out is shown once the world is open, in one
// message: the first ten notes and how many more there are.
TEST_F(MainFrame, ShowsWhatAWorldsImportLeftOutAfterOpeningIt) {
  std::string world = "#VRML V2.0 utf8\n";
  // Twelve Inlines that cannot be loaded, two more than the ten notes a message lists, so the
  // closing line with the remainder has to appear.
  for (int i = 0; i < 12; ++i) world += "Inline { url \"gone" + std::to_string(i) + ".wrl\" }\n";
  world +=
      "Shape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } "
      "coordIndex [ 0 1 2 -1 ] } }\n";
  const std::string path = writeText("notes.wrl", world);
  runOpen(kCmdOpenVrml, path);
  ASSERT_NE(state().currentPpd, nullptr);
  // The Shape after the Inlines is still read: the notes do not stop the import.
  EXPECT_EQ(state().currentPpd->faceCount, 1);
  ASSERT_EQ(prompts.messages.size(), 1) << prompts.messages.join(" | ").toStdString();
  const QStringList lines = prompts.messages[0].split('\n');
  // One heading, ten notes and one line for the rest: 1 + 10 + 1 = 12. That this equals the number
  // of Inlines is chance.
  ASSERT_EQ(lines.size(), 12) << prompts.messages[0].toStdString();
  EXPECT_EQ(lines[0], "The file was opened, but not all of it could be read:");
  // The walk takes the last Inline first.
  EXPECT_EQ(lines[1].toStdString(), path + ": Inline \"gone11.wrl\" not loaded: no local file");
  // Ten notes counted down from gone11 end at gone2. gone1 and gone0 remain, the "2 more" of the
  // last line.
  EXPECT_EQ(lines[10].toStdString(), path + ": Inline \"gone2.wrl\" not loaded: no local file");
  EXPECT_EQ(lines[11], "... and 2 more.");
}

TEST_F(MainFrame, OpensAWorldReadWholeWithoutAMessage) {
  const std::string path = writeText(
      "whole.wrl",
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, "
      "0 1 0 ] } coordIndex [ 0 1 2 -1 ] } }\n");
  runOpen(kCmdOpenVrml, path);
  ASSERT_NE(state().currentPpd, nullptr);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join(" | ").toStdString();
}

TEST_F(MainFrame, AlreadyOpenedRefusalShowsNoFileDialog) {
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  // Forgets what the load itself may have recorded, so that an entry seen afterwards can come only
  // from the refused command.
  prompts.openFilters.clear();
  run(kCmdOpenVrml);
  EXPECT_TRUE(prompts.openFilters.isEmpty());
}

TEST_F(MainFrame, FileDialogsUseTheFormatsFilters) {
  // This first table has to run while no mesh is loaded, because the three VRML opens refuse
  // before their dialog once there is one. The cancelled dialogs leave it so from case to case, as
  // the checks after the loop confirm.
  const struct {
    int id;
    bool save;
    const char* filter;
  } cases[] = {
      {kCmdOpenVrml, false, "VRML Files (*.wrl);;All Files (*)"},
      {kCmdOpenEvrmlPolygon, false, "VRML Files (*.wrl);;All Files (*)"},
      {kCmdOpenEvrmlSubdivision, false, "VRML Files (*.wrl);;All Files (*)"},
      {kCmdOpenPpd, false, "PPD Files (*.ppd);;All Files (*)"},
      {kCmdOpenSmf, false, "SMF Files (*.smf);;All Files (*)"},
      {kCmdOpenOtherMesh, false, "Mesh Files (*.obj *.ply *.off *.stl *.gltf *.glb);;All Files (*)"},
      {kCmdOpenView, false, "VW Files (*.vw)"},
      {kCmdSaveView, true, "VW Files (*.vw)"},
  };
  for (const auto& c : cases) {
    prompts.openFilters.clear();
    prompts.saveFilters.clear();
    run(c.id);  // answered with Cancel
    const QStringList& seen = c.save ? prompts.saveFilters : prompts.openFilters;
    // One dialog for each command. The assertion also guards the access to seen[0].
    ASSERT_EQ(seen.size(), 1) << c.id;
    EXPECT_EQ(seen[0], QString::fromLatin1(c.filter)) << c.id;
  }
  EXPECT_TRUE(prompts.messages.isEmpty());
  EXPECT_FALSE(state().currentPpd);

  // The saves of a mesh show no dialog without a mesh, so one is loaded before the second table.
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  const struct {
    int id;
    const char* filter;
  } saves[] = {
      {kCmdSaveEvrmlPolygon, "VRML Files (*.wrl);;All Files (*)"},
      {kCmdSaveEvrmlSubdivision, "VRML Files (*.wrl);;All Files (*)"},
      {kCmdSavePpdPolygon, "PPD Files (*.ppd);;All Files (*)"},
      {kCmdSavePpdSubdivision, "PPD Files (*.ppd);;All Files (*)"},
      {kCmdSaveSmfPolygon, "SMF Files (*.smf);;All Files (*)"},
      {kCmdSaveSmfSubdivision, "SMF Files (*.smf);;All Files (*)"},
      {kCmdSaveOtherMeshPolygon, "Mesh Files (*.obj *.ply *.off *.stl *.gltf *.glb);;All Files (*)"},
      {kCmdSaveOtherMeshSubdivision, "Mesh Files (*.obj *.ply *.off *.stl *.gltf *.glb);;All Files (*)"},
  };
  for (const auto& c : saves) {
    prompts.saveFilters.clear();
    run(c.id);
    ASSERT_EQ(prompts.saveFilters.size(), 1) << c.id;
    EXPECT_EQ(prompts.saveFilters[0], QString::fromLatin1(c.filter)) << c.id;
  }
}

TEST_F(MainFrame, StartsEmptyAndMeshSavesDoNothing) {
  EXPECT_FALSE(state().currentPpd);
  EXPECT_FALSE(state().originalPpd);
  EXPECT_EQ(state().displayedPpd, nullptr);
  // Only the commands that write a mesh. Saving the view is left out because it works without one.
  for (int id : {kCmdSaveEvrmlPolygon, kCmdSaveEvrmlSubdivision, kCmdSavePpdPolygon,
                 kCmdSavePpdSubdivision, kCmdSaveSmfPolygon, kCmdSaveSmfSubdivision,
                 kCmdSaveOtherMeshPolygon, kCmdSaveOtherMeshSubdivision})
    run(id);
  EXPECT_TRUE(prompts.saveFilters.isEmpty()) << "no dialog without a mesh";
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(MainFrame, PpdOpenLoadsAMarkedMeshWithTheDefaultMaterial) {
  PpdPtr grid = makeGrid(3);
  loadPpd(grid.get());
  Ppd* mesh = state().currentPpd.get();
  EXPECT_EQ(state().displayedPpd, mesh);
  // makeGrid(n) has n + 1 vertices along each side, so 3 gives 4 * 4 = 16. The other counts in
  // these tests follow in the same way: 1 gives 4, 2 gives 9, 4 gives 25, 6 gives 49 and 8 gives
  // 81.
  EXPECT_EQ(mesh->vertexCount, 16);
  EXPECT_EQ(mesh->kind, 0u);
  for (int i = 0; i < kMaterialSize; ++i) EXPECT_EQ(mesh->material[i], defaultMaterial[i]) << i;
  // ASSERT instead of EXPECT, so that a mesh without the marks gives one failure and not one for
  // each edge.
  for (Edge* e : edgeList(mesh)) ASSERT_TRUE(e->patchBoundary);
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(MainFrame, VrmlOpensSetTheirKindFromTheCommand) {
  PpdPtr grid = makeGrid(2);
  const std::string plain =
      "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, "
      "0 1 0] } coordIndex [0 1 2 -1] } }\n";
  const struct {
    int id;
    std::string path;
    unsigned kind;
  } cases[] = {
      {kCmdOpenVrml, writeText("plain.wrl", plain), 1},
      {kCmdOpenEvrmlPolygon, writeEvrmlFile("poly.wrl", grid.get(), true), 2},
      {kCmdOpenEvrmlSubdivision, writeEvrmlFile("subdiv.wrl", grid.get(), false), 3},
  };
  for (const auto& c : cases) {
    // Starts each case with a new window. The second VRML open in the same one would be refused
    // because a mesh is loaded.
    delete frame_.data();
    ASSERT_TRUE(CQuorvelApp::instance()->initInstance());
    // The fixture's pointer has to be set to the new window before runOpen, which works through
    // the fixture.
    frame_ = CQuorvelApp::instance()->mainFrame();
    runOpen(c.id, c.path);
    ASSERT_TRUE(state().currentPpd) << c.id << prompts.messages.join("|").toStdString();
    // The kind follows from the command: 1 for plain VRML, 2 for the extended polygon file and 3
    // for the extended subdivision surface. Only kind 3 can be stepped through levels.
    EXPECT_EQ(state().currentPpd->kind, c.kind) << c.id;
    EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
    EXPECT_EQ(state().currentPpd->material[16], defaultMaterial[16]);
  }
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
}

TEST_F(MainFrame, VrmlOpensAreRefusedOnceAnyMeshIsLoadedWhilePpdOpensReplace) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  // run without a file name is enough: the refusal comes before the dialog.
  for (int id : {kCmdOpenVrml, kCmdOpenEvrmlPolygon, kCmdOpenEvrmlSubdivision}) run(id);
  EXPECT_EQ(prompts.messages.size(), 3);
  PpdPtr bigger = makeGrid(4);
  runOpen(kCmdOpenPpd, writePpdFile("bigger.ppd", bigger.get()));
  EXPECT_EQ(state().currentPpd->vertexCount, 25);
  PpdPtr smaller = makeGrid(1);
  const std::string smf = outFile("smaller.smf");
  ASSERT_TRUE(writeSmf(smf, smaller.get()));
  runOpen(kCmdOpenSmf, smf);
  EXPECT_EQ(state().currentPpd->vertexCount, 4);
  // Still the three refusals from above: replacing the mesh through PPD and SMF added no message.
  EXPECT_EQ(prompts.messages.size(), 3);
}

TEST_F(MainFrame, OtherMeshOpenAndSaveWorkLikePpd) {
  PpdPtr grid = makeGrid(3);
  const std::string obj = outFile("grid.obj");
  std::string error;
  // Only the path is passed, no format, so the ending of the name matters: the mesh goes out as
  // .obj here and as .ply below.
  ASSERT_TRUE(writeCommonMesh(obj, grid.get(), &error)) << error;
  runOpen(kCmdOpenOtherMesh, obj);
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->vertexCount, 16);
  EXPECT_EQ(state().currentPpd->kind, 0u);
  const std::string ply = outFile("saved.ply");
  runSave(kCmdSaveOtherMeshPolygon, ply);
  PpdPtr back = readCommonMesh(ply, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->vertexCount, 16);
  EXPECT_TRUE(prompts.messages.isEmpty());
}

// What the reader does not keep is told once the mesh is open, as an
// import's notes are; a glTF opens through the same item.
TEST_F(MainFrame, OtherMeshOpenTellsWhatTheFileHoldsThatIsNotKeptAndOpensGltf) {
  // A triangle whose corners each name one of three texture coordinates. The mesh is complete
  // without them, so the file opens and the message counts the three that were dropped.
  const std::string obj = writeText("textured.obj",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                    "f 1/1 2/2 3/3\n");
  runOpen(kCmdOpenOtherMesh, obj);
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_TRUE(prompts.messages[0].startsWith("The file was opened, but not all of it could be read:"))
      << prompts.messages[0].toStdString();
  EXPECT_TRUE(prompts.messages[0].contains("3 texture coordinates")) << prompts.messages[0].toStdString();
  // Clears the note about the texture coordinates, so that the empty list at the end speaks for
  // the glTF file alone.
  prompts.messages.clear();
  PpdPtr grid = makeGrid(3);
  const std::string glb = outFile("grid.glb");
  std::string error;
  ASSERT_TRUE(writeCommonMesh(glb, grid.get(), &error)) << error;
  runOpen(kCmdOpenOtherMesh, glb);
  ASSERT_TRUE(state().currentPpd) << prompts.messages.join("|").toStdString();
  EXPECT_EQ(state().currentPpd->faceCount, grid->faceCount);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
}

TEST_F(MainFrame, FailedOpenLeavesMeshLevelsAndDisplayUntouched) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  run(kCmdSubdivisionDown);
  Ppd* current = state().currentPpd.get();
  Ppd* level = state().displayedPpd;
  // The displayed level hangs below the control mesh as its child. Both pointers are kept to show
  // later that the very same objects survive, not equal copies of them.
  ASSERT_EQ(level, current->child);
  runOpen(kCmdOpenPpd, writeText("bad.ppd", kBadPpd));
  // The second failure is of another sort: the first file exists but is refused by the reader,
  // this one cannot be opened.
  runOpen(kCmdOpenSmf, outFile("missing.smf"));
  EXPECT_EQ(prompts.messages.size(), 2);
  // A reader that freed the old mesh before it knew that the new file was good would fail here.
  EXPECT_EQ(state().currentPpd.get(), current);
  EXPECT_EQ(current->child, level);
  EXPECT_EQ(state().displayedPpd, level);
}

TEST_F(MainFrame, OriginalMeshBeforeAnyConversionShowsNothing) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().showOriginal, 1);
  // There is no original before the first conversion, so switching to it leaves nothing displayed.
  // Code that uses displayedPpd has to expect a null pointer even while a mesh is loaded.
  EXPECT_EQ(state().displayedPpd, nullptr);
  frame()->updateCommandUi();
  EXPECT_TRUE(frame()->actionById(kCmdOriginalMesh)->isChecked());
  prompts.saveFilters.clear();
  for (int id :
       {kCmdSaveEvrmlPolygon, kCmdSavePpdPolygon, kCmdSaveSmfPolygon, kCmdSaveOtherMeshPolygon})
    run(id);
  EXPECT_TRUE(prompts.saveFilters.isEmpty()) << "the Poly saves need a displayed mesh";
  // With nothing displayed, Up and Down must do nothing at all: no repaint and no message. The
  // refusal is not expected here because the current mesh is a subdivision surface, unlike one
  // opened from a PPD file.
  const int repaints = view()->repaintRequests();
  run(kCmdSubdivisionUp);
  run(kCmdSubdivisionDown);
  EXPECT_EQ(state().displayedPpd, nullptr);
  EXPECT_EQ(view()->repaintRequests(), repaints);
  EXPECT_TRUE(prompts.messages.isEmpty());
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
  EXPECT_FALSE(frame()->actionById(kCmdOriginalMesh)->isChecked());
}

TEST_F(MainFrame, PpdOpenWhileOriginalIsCheckedShowsTheNewMeshAndKeepsTheMark) {
  PpdPtr grid = makeGrid(2);
  loadPpd(grid.get());
  run(kCmdOriginalMesh);
  PpdPtr bigger = makeGrid(3);
  runOpen(kCmdOpenPpd, writePpdFile("bigger.ppd", bigger.get()));
  // Opening shows the new mesh but leaves the switch on, so for a while showOriginal is 1 although
  // the current mesh is displayed. The next toggle turns the switch off and the display stays on
  // the current mesh.
  EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
  EXPECT_EQ(state().showOriginal, 1);
  EXPECT_TRUE(frame()->actionById(kCmdOriginalMesh)->isChecked());
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().showOriginal, 0);
  EXPECT_EQ(state().displayedPpd, state().currentPpd.get());
}

// The document states: Empty, Loaded, Converted, Reloaded, and Reset.
TEST_F(MainFrame, PassesThroughTheDocumentStates) {
  // Empty.
  EXPECT_FALSE(state().currentPpd);
  EXPECT_FALSE(state().originalPpd);
  // Loaded.
  PpdPtr first = makeGrid(6, 0.2);
  // 49 vertices, the count the copy of the original must still have after the conversion.
  loadPpd(first.get());
  EXPECT_FALSE(state().originalPpd);
  // Converted.
  CConvertDialog* dialog = openConvertDialog();
  ASSERT_NE(dialog, nullptr);
  convertTo(dialog, 20);
  ASSERT_TRUE(state().originalPpd);
  EXPECT_EQ(state().originalPpd->vertexCount, 49);
  // An upper bound and not an exact count, so a conversion that ends below its target passes.
  EXPECT_LE(state().currentPpd->vertexCount, 20);
  EXPECT_EQ(state().currentPpd->kind, 3u);
  // The converted mesh is a subdivision surface (kind 3), while the copy kept of the old one has
  // kind 0. The refusal after Reset at the end of this test follows from that.
  EXPECT_EQ(state().originalPpd->kind, 0u);
  // A plain pointer, used from here on to follow one object: it has to survive the reload and then
  // become the current mesh.
  Ppd* earlierCopy = state().originalPpd.get();
  // Reloaded: a PPD open keeps the earlier copy.
  PpdPtr second = makeGrid(3);
  runOpen(kCmdOpenPpd, writePpdFile("second.ppd", second.get()));
  EXPECT_EQ(state().currentPpd->vertexCount, 16);
  EXPECT_EQ(state().originalPpd.get(), earlierCopy);
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().displayedPpd, earlierCopy) << "Original Mesh shows the earlier model's copy";
  run(kCmdOriginalMesh);
  // Reset from Reloaded: the earlier mesh is current again.
  dialog->button(kIdReset)->click();
  // Reset hands the copy itself back as the current mesh instead of copying it again, so the
  // address is the same and originalPpd is left empty.
  EXPECT_EQ(state().currentPpd.get(), earlierCopy);
  EXPECT_EQ(state().displayedPpd, earlierCopy);
  EXPECT_FALSE(state().originalPpd);
  // After Reset the mesh is a copy (kind 0): the levels are refused.
  prompts.messages.clear();
  run(kCmdSubdivisionDown);
  ASSERT_EQ(prompts.messages.size(), 1);
  EXPECT_EQ(prompts.messages[0], "Subdivision can be executed only for a Extended VRML Subdiv. File");
}

TEST_F(MainFrame, OriginalMeshTogglesBetweenCopyAndControlMeshAfterAConversion) {
  PpdPtr grid = makeGrid(6, 0.2);
  loadPpd(grid.get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 25);
  Ppd* copy = state().originalPpd.get();
  Ppd* control = state().currentPpd.get();
  // With Original Mesh off, a conversion shows its result at once.
  EXPECT_EQ(state().displayedPpd, control);
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().displayedPpd, copy);
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().displayedPpd, control);
}

TEST_F(MainFrame, ConvertingWhileOriginalIsShownKeepsTheEarlierCopyOnScreen) {
  PpdPtr grid = makeGrid(8, 0.2);
  loadPpd(grid.get());
  CConvertDialog* dialog = openConvertDialog();
  convertTo(dialog, 60);
  // Kept as a plain pointer and read again after the second conversion. That is valid only because
  // the mesh on screen is kept alive when originalPpd is replaced.
  Ppd* firstCopy = state().originalPpd.get();
  run(kCmdOriginalMesh);
  ASSERT_EQ(state().displayedPpd, firstCopy);
  convertTo(dialog, 30);
  Ppd* secondCopy = state().originalPpd.get();
  // The first copy is still alive at this point, so different addresses do mean two objects. Had
  // it been freed, the second could have been given the same address.
  EXPECT_NE(secondCopy, firstCopy);
  EXPECT_EQ(state().displayedPpd, firstCopy);
  EXPECT_EQ(firstCopy->vertexCount, 81) << "still valid";
  // Draws the earlier copy once more while it is no longer originalPpd, so that a display holding
  // a freed mesh could show up here.
  view()->repaintNow();
  // The first toggle leaves the old copy for the current mesh, and the second asks for the
  // original again and now gets the newer copy.
  run(kCmdOriginalMesh);
  run(kCmdOriginalMesh);
  EXPECT_EQ(state().displayedPpd, secondCopy);
  EXPECT_EQ(secondCopy->vertexCount, state().originalPpd->vertexCount);
}

TEST_F(MainFrame, SubdivisionStepsDownToLevelThreeAndBackReusingLevels) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  Ppd* root = state().currentPpd.get();
  int repaints = view()->repaintRequests();
  run(kCmdSubdivisionDown);
  Ppd* level1 = state().displayedPpd;
  ASSERT_NE(level1, root);
  EXPECT_EQ(level1->level, 1);
  EXPECT_GT(view()->repaintRequests(), repaints);
  run(kCmdSubdivisionDown);
  run(kCmdSubdivisionDown);
  EXPECT_EQ(state().displayedPpd->level, 3);
  // Taken again right before each step that must do nothing, because the steps in between have
  // repainted.
  repaints = view()->repaintRequests();
  // Level 3 is the deepest, so a fourth Down is ignored without a message.
  run(kCmdSubdivisionDown);
  EXPECT_EQ(state().displayedPpd->level, 3);
  EXPECT_EQ(view()->repaintRequests(), repaints) << "no repaint at level 3";
  run(kCmdSubdivisionUp);
  run(kCmdSubdivisionUp);
  EXPECT_EQ(state().displayedPpd, level1);
  run(kCmdSubdivisionUp);
  EXPECT_EQ(state().displayedPpd, root);
  repaints = view()->repaintRequests();
  run(kCmdSubdivisionUp);
  EXPECT_EQ(view()->repaintRequests(), repaints) << "no repaint at level 0";
  run(kCmdSubdivisionDown);
  // Going up does not throw the level away: it stays as the child of the control mesh, and Down
  // shows the same object instead of refining again.
  EXPECT_EQ(state().displayedPpd, level1) << "the level is reused";
  EXPECT_TRUE(prompts.messages.isEmpty());
}

// Running out of memory while a level is made: one message with the level
// and the estimate, and the display, the levels and the screen as before.
TEST_F(MainFrame, SubdivisionDownOutOfMemoryShowsTheMessageAndKeepsTheDisplay) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  run(kCmdSubdivisionDown);
  Ppd* level1 = state().displayedPpd;
  ASSERT_EQ(level1->level, 1);
  const int repaints = view()->repaintRequests();
  // Armed right before the Down that makes level 2, after level 1 exists, so the fault falls on
  // the refinement and not on the setup.
  armAllocationFault(1);
  run(kCmdSubdivisionDown);
  // Disarmed before the first check: an ASSERT that failed earlier would leave the test with the
  // fault still armed and spoil the ones after it.
  armAllocationFault(0);
  ASSERT_EQ(prompts.messages.size(), 1);
  // The size is estimated from the level being refined, given in units of 1e9 bytes and rounded to
  // one decimal, and the level named is the one that could not be made.
  EXPECT_EQ(prompts.messages[0],
            QString::asprintf("Out of memory while refining level 2 (about %.1f GB needed).",
                              refinedLevelBytes(level1) / 1e9));
  EXPECT_EQ(state().displayedPpd, level1);
  // No half-made level may stay attached. A later Down would take it for a finished one, since
  // existing children are reused.
  EXPECT_EQ(level1->child, nullptr);
  EXPECT_EQ(view()->repaintRequests(), repaints);
  run(kCmdSubdivisionDown);
  EXPECT_EQ(state().displayedPpd->level, 2) << "a later Down makes the level";
  EXPECT_EQ(prompts.messages.size(), 1);
}

TEST_F(MainFrame, PolySavesWriteTheDisplayedLevelAndSubSurfSavesTheControlMesh) {
  PpdPtr grid = makeGrid(2);
  loadSubdivisionSurface(grid.get());
  run(kCmdSubdivisionDown);
  // Refining adds vertices, so this count differs from the 9 of the control mesh, and the count
  // read back tells which of the two meshes a file holds.
  const int levelVertices = state().displayedPpd->vertexCount;
  const struct {
    int id;
    const char* name;
    bool displayed;
  } cases[] = {
      {kCmdSavePpdPolygon, "poly.ppd", true},
      {kCmdSavePpdSubdivision, "subsurf.ppd", false},
      {kCmdSaveSmfPolygon, "poly.smf", true},
      {kCmdSaveSmfSubdivision, "subsurf.smf", false},
      {kCmdSaveEvrmlPolygon, "poly.wrl", true},
      {kCmdSaveEvrmlSubdivision, "subsurf.wrl", false},
      {kCmdSaveOtherMeshPolygon, "poly.off", true},
      {kCmdSaveOtherMeshSubdivision, "subsurf.obj", false},
  };
  for (const auto& c : cases) {
    const std::string path = outFile(c.name);
    runSave(c.id, path);
    std::string error;
    // Picks the reader by the ending of the name. The .off and .obj files fall through to
    // readCommonMesh.
    PpdPtr back = std::string(c.name).ends_with(".ppd")   ? readPpd(path, &error)
                  : std::string(c.name).ends_with(".smf") ? readSmf(path, &error)
                  : std::string(c.name).ends_with(".wrl") ? importVrml(path, &error)
                                                          : readCommonMesh(path, &error);
    ASSERT_TRUE(back) << c.name << ": " << error;
    EXPECT_EQ(back->vertexCount, c.displayed ? levelVertices : 9) << c.name;
  }
  // The two .wrl files differ in their mark as well as in their mesh, and opening them later
  // depends on it: 2 for a polygon file, 3 for a subdivision surface.
  EXPECT_EQ(sniffVrmlKind(outFile("poly.wrl")), 2);
  EXPECT_EQ(sniffVrmlKind(outFile("subsurf.wrl")), 3);
  EXPECT_TRUE(prompts.messages.isEmpty()) << prompts.messages.join("|").toStdString();
}

TEST_F(MainFrame, ViewFilesOpenAndSaveWithoutAMesh) {
  const std::string path = outFile("camera.vw");
  state().view.zoom = 3.0f;
  runSave(kCmdSaveView, path);
  const std::string text = readFileText(path);
  EXPECT_NE(text.find("zoom\t3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("screensize\t"), std::string::npos);
  // The zoom is changed before each open (3, then 1, 2 and 3 again), so an open that did nothing
  // could not pass.
  state().view.zoom = 1.0f;
  // A view file with a single entry is accepted.
  runOpen(kCmdOpenView, writeText("zoom2.vw", "zoom\t2\n"));
  EXPECT_FLOAT_EQ(state().view.zoom, 2.0f);
  runOpen(kCmdOpenView, path);
  EXPECT_FLOAT_EQ(state().view.zoom, 3.0f);
  EXPECT_TRUE(prompts.messages.isEmpty());
}

TEST_F(MainFrame, BackgroundColorTakesTheChosenColourAndCancelKeepsIt) {
  // Chosen so that the channels come out plainly when divided by 255: 255 gives 1.0, 51 gives 0.2
  // and 0 gives 0.0.
  prompts.colorAnswer = QColor(255, 51, 0);
  run(kCmdBackgroundColor);
  EXPECT_FLOAT_EQ(state().view.backgroundColor[0], 1.0f);
  EXPECT_FLOAT_EQ(state().view.backgroundColor[1], 0.2f);
  EXPECT_FLOAT_EQ(state().view.backgroundColor[2], 0.0f);
  // An empty answer stands for Cancel in the colour dialog.
  prompts.colorAnswer.reset();
  run(kCmdBackgroundColor);
  // The dialog was shown both times, so the colour below was kept because of Cancel and not
  // because the command did nothing.
  EXPECT_EQ(prompts.colorRequests, 2);
  EXPECT_FLOAT_EQ(state().view.backgroundColor[0], 1.0f);
  EXPECT_FLOAT_EQ(state().view.backgroundColor[1], 0.2f);
}

TEST_F(MainFrame, SwitchCommandsToggleAndTheirCheckMarksFollow) {
  const struct {
    int id;
    // A pointer to the member lets one loop read and set a different switch of the state in each
    // case.
    int AppState::*field;
  } cases[] = {
      {kCmdShading, &AppState::shading},
      {kCmdWireframe, &AppState::wireframe},
      {kCmdSubdivisionBoundary, &AppState::subdivisionBoundary},
      {kCmdGradientBackground, &AppState::gradientBackground},
  };
  for (const auto& c : cases) {
    const int before = state().*c.field;
    const int repaints = view()->repaintRequests();
    frame()->actionById(c.id)->trigger();
    // Worked out from the value before, since the switches do not all start the same: Shading is
    // on at first and Wireframe is off.
    EXPECT_EQ(state().*c.field, before == 1 ? 0 : 1) << c.id;
    EXPECT_GT(view()->repaintRequests(), repaints) << c.id;
    // Sends the signal that Qt sends before a menu opens, so the check marks are brought up to
    // date without a popup on the screen.
    emit frame()->topMenu(2)->aboutToShow();
    EXPECT_EQ(frame()->actionById(c.id)->isChecked(), state().*c.field != 0) << c.id;
    state().*c.field = 5;  // any value other than 1 toggles to 1
    frame()->actionById(c.id)->trigger();
    EXPECT_EQ(state().*c.field, 1) << c.id;
  }
}

TEST_F(MainFrame, CheckMarksFollowTheKeys) {
  // The key events are sent to the view, whose keys x and z change the state without going through
  // the menu. The marks therefore have to be read back from the state when the menu is about to
  // show.
  view()->setFocus();
  QTest::keyClick(view(), 'x');
  QTest::keyClick(view(), 'z');
  emit frame()->topMenu(2)->aboutToShow();
  EXPECT_TRUE(frame()->actionById(kCmdWireframe)->isChecked());
  // Shading is on at the start, so the single z turns it off, while the first x turns Wireframe
  // on.
  EXPECT_FALSE(frame()->actionById(kCmdShading)->isChecked());
  QTest::keyClick(view(), 'x');
  emit frame()->topMenu(2)->aboutToShow();
  EXPECT_FALSE(frame()->actionById(kCmdWireframe)->isChecked());
}

TEST_F(MainFrame, AcceleratorsTriggerTheirCommands) {
  frame()->activateWindow();
  // Qt matches shortcuts against the active window, so without waiting for activation the keys
  // below could be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
  view()->setFocus();
  processEvents();
  QTest::keyClick(frame(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(frame(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(frame(), Qt::Key_V, Qt::ControlModifier);
  // Each shortcut shows its dialog, which is cancelled, so no mesh is loaded and Ctrl+F is not
  // refused.
  ASSERT_EQ(prompts.openFilters.size(), 3);
  EXPECT_EQ(prompts.openFilters[0], "PPD Files (*.ppd);;All Files (*)");
  EXPECT_EQ(prompts.openFilters[1], "VRML Files (*.wrl);;All Files (*)");
  EXPECT_EQ(prompts.openFilters[2], "VW Files (*.vw)");
  QTest::keyClick(frame(), Qt::Key_Q, Qt::ControlModifier);
  // The list holds this one title, so Ctrl+Q asks once before quitting and the shortcuts above
  // brought up no such question.
  EXPECT_EQ(prompts.dialogTitles, QStringList{"Really Quit?"});
}

}  // namespace
}  // namespace quorvel::test
