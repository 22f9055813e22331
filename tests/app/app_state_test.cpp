// The document record on its own: initial values, the toggle rule and the
// ownership rules of the meshes, with the observer told before any free.
#include <gtest/gtest.h>

#include <vector>

#include "app/app_state.h"
#include "test_mesh.h"

namespace quorvel {
namespace {

// Checks which meshes the application record keeps, shows and gives up, with a recorder as the
// observer that notes each pointer announced before a free. The fixture makes a fresh record for
// each test and hooks the recorder into it; the tests then install, replace, toggle and reset
// meshes and compare pointers. makeGrid(n) gives (n+1) x (n+1) vertices, so a vertex count tells
// which mesh is meant.
struct Recorder {
  std::vector<const Ppd*> freed;
  static void aboutToFree(void* context, const Ppd* mesh) {
    static_cast<Recorder*>(context)->freed.push_back(mesh);
  }
};

class AppStateRules : public ::testing::Test {
 protected:
  void SetUp() override {
    AppState& s = createAppState();
    // The observer is a field of the record, so it can be set only once the record exists.
    s.observer.aboutToFree = &Recorder::aboutToFree;
    s.observer.context = &recorder;
  }
  // Also runs after the test that has already released the record, so a second release must do
  // nothing. The recorder is still alive here and can take the last notifications.
  void TearDown() override { releaseAppState(); }
  AppState& s() { return appState(); }
  Recorder recorder;
};

TEST(AppStateToggle, OneBecomesZeroAndAnythingElseOne) {
  const struct {
    // The rule is not a logical not, which would turn 2, -1 and 7 into 0; only exactly 1 gives 0.
    int before, after;
  } cases[] = {{1, 0}, {0, 1}, {2, 1}, {-1, 1}, {7, 1}};
  for (const auto& c : cases) {
    int value = c.before;
    toggleSwitch(value);
    EXPECT_EQ(value, c.after) << "from " << c.before;
  }
}

TEST_F(AppStateRules, StartsWithTheDocumentedValues) {
  EXPECT_EQ(s().frameWidth, 612);
  EXPECT_EQ(s().frameHeight, 669);
  EXPECT_EQ(s().view.screenWidth, 600);
  EXPECT_EQ(s().view.screenHeight, 600);
  EXPECT_FALSE(s().currentPpd);
  EXPECT_EQ(s().displayedPpd, nullptr);
  EXPECT_FALSE(s().originalPpd);
  EXPECT_EQ(s().showPoints, 0);
  EXPECT_EQ(s().wireframe, 0);
  EXPECT_EQ(s().shading, 1);
  EXPECT_EQ(s().subdivisionBoundary, 0);
  EXPECT_EQ(s().showOriginal, 0);
  EXPECT_EQ(s().gradientBackground, 0);
  EXPECT_EQ(s().lightOn[0], 1);
  EXPECT_EQ(s().lightOn[1], 1);
  EXPECT_EQ(s().lightOn[2], 0);
  EXPECT_EQ(s().lightOn[3], 0);
  EXPECT_EQ(s().convertMode, 0);
}

TEST_F(AppStateRules, DisplayedEarlierOriginalLivesUntilTheDisplayMovesAway) {
  installLoadedMesh(s(), test::makeGrid(3));
  replaceOriginal(s(), test::makeGrid(2));
  Ppd* first = s().originalPpd.get();
  toggleOriginalMesh(s());
  ASSERT_EQ(s().displayedPpd, first);

  // The first copy is on screen, so it cannot be freed when its place is taken: ownership moves to
  // retiredOriginal until the display leaves it.
  replaceOriginal(s(), test::makeGrid(4));
  EXPECT_EQ(s().displayedPpd, first) << "the earlier copy stays on screen";
  EXPECT_EQ(s().retiredOriginal.get(), first);
  EXPECT_TRUE(recorder.freed.empty());
  EXPECT_EQ(first->vertexCount, 9) << "and stays valid";

  toggleOriginalMesh(s());  // shows the current mesh
  EXPECT_EQ(s().displayedPpd, s().currentPpd.get());
  EXPECT_FALSE(s().retiredOriginal);
  ASSERT_EQ(recorder.freed.size(), 1u);
  // From here first is only an address to compare; the mesh behind it is gone.
  EXPECT_EQ(recorder.freed[0], first);
}

TEST_F(AppStateRules, UndisplayedEarlierOriginalIsReleasedAtOnce) {
  installLoadedMesh(s(), test::makeGrid(3));
  replaceOriginal(s(), test::makeGrid(2));
  Ppd* first = s().originalPpd.get();
  // The display is on the current mesh this time, so nothing holds the first copy back and no
  // retired one remains.
  replaceOriginal(s(), test::makeGrid(4));
  ASSERT_EQ(recorder.freed.size(), 1u);
  EXPECT_EQ(recorder.freed[0], first);
  EXPECT_FALSE(s().retiredOriginal);
}

TEST_F(AppStateRules, LoadingReplacesTheCurrentMeshAndKeepsTheOriginal) {
  installLoadedMesh(s(), test::makeGrid(3));
  Ppd* first = s().currentPpd.get();
  replaceOriginal(s(), test::makeGrid(2));
  Ppd* original = s().originalPpd.get();
  installLoadedMesh(s(), test::makeGrid(4));
  ASSERT_EQ(recorder.freed.size(), 1u);
  EXPECT_EQ(recorder.freed[0], first);
  EXPECT_EQ(s().originalPpd.get(), original);
  EXPECT_EQ(s().displayedPpd, s().currentPpd.get());
  EXPECT_EQ(s().currentPpd->vertexCount, 25);
}

TEST_F(AppStateRules, ResetMakesTheCopyCurrentAndASecondResetDoesNothing) {
  installLoadedMesh(s(), test::makeGrid(3));
  replaceOriginal(s(), test::makeGrid(2));
  Ppd* copy = s().originalPpd.get();
  // The copy itself changes owner, so its address stays the same. That leaves no original, which
  // is why the second call returns false.
  ASSERT_TRUE(resetToOriginal(s()));
  EXPECT_EQ(s().currentPpd.get(), copy);
  EXPECT_EQ(s().displayedPpd, copy);
  EXPECT_FALSE(s().originalPpd);
  EXPECT_FALSE(resetToOriginal(s()));
  EXPECT_EQ(s().currentPpd.get(), copy);
}

TEST_F(AppStateRules, ReleasingTheRecordFreesOriginalBeforeCurrent) {
  installLoadedMesh(s(), test::makeGrid(3));
  replaceOriginal(s(), test::makeGrid(2));
  // Both addresses are taken now, because the record cannot be asked for them after the release.
  const Ppd* current = s().currentPpd.get();
  const Ppd* original = s().originalPpd.get();
  Recorder* recorderSeen = &recorder;
  releaseAppState();
  ASSERT_EQ(recorderSeen->freed.size(), 2u);
  EXPECT_EQ(recorderSeen->freed[0], original);
  EXPECT_EQ(recorderSeen->freed[1], current);
  EXPECT_FALSE(hasAppState());
}

}  // namespace
}  // namespace quorvel
