// Display > Mesh Statistics: a small modeless window beside the main one
// with the figures of the displayed mesh (repair/mesh_statistics.h), counted
// again whenever the mesh on screen changes.
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

class QLabel;

namespace quorvel {

struct Ppd;

inline constexpr const char* kStatisticsWindowTitle = "Mesh Statistics";
inline constexpr const char* kNoMeshStatisticsText = "No mesh is displayed.";

class CMeshStatisticsWindow : public QDialog {
  Q_OBJECT
 public:
  explicit CMeshStatisticsWindow(QWidget* parent);

  // Counts again when the displayed mesh is another one, or was marked as
  // changed, since the figures were counted; only while the window shows
  // and no conversion holds the meshes.
  void refresh();
  // The current mesh was replaced or rewritten in place: the next refresh
  // counts again even if the same mesh is displayed.
  void markChanged() { changed_ = true; }

  // The text of a figure by its key ("boundary_edges"), and the line above
  // them that names the mesh ("bunny.ply, level 0") or says there is none.
  [[nodiscard]] QString figure(const QString& key) const;
  [[nodiscard]] QString subject() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void count();

  QLabel* subject_ = nullptr;
  QMap<QString, QLabel*> values_;
  const Ppd* counted_ = nullptr;
  // With the mesh: the counts it had, which a rewrite in place changes.
  int countedVertices_ = -1;
  int countedFaces_ = -1;
  bool changed_ = true;
};

}  // namespace quorvel
