// The Mesh Statistics window: one row per figure, a label and its value,
// under a line naming the mesh; Close hides it until the item is chosen again.
#include "app/mesh_statistics_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "repair/mesh_statistics.h"

namespace quorvel {

// Shows the displayed mesh's figures as rows of text and counts them again only when they may be
// stale. The constructor builds one value label per row key, and count() later finds the labels by
// the same keys, so the rows are laid out just once. Showing the window marks the figures stale
// and calls refresh(), which hands over to count(). That reads the mesh from AppState and records
// its pointer and sizes, against which the next refresh() compares.
CMeshStatisticsWindow::CMeshStatisticsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("meshStatistics"));
  setWindowTitle(QString::fromLatin1(kStatisticsWindowTitle));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  subject_ = new QLabel(this);
  subject_->setObjectName(QStringLiteral("statistics_subject"));
  layout->addWidget(subject_);
  auto* form = new QFormLayout;
  // The rows of an empty record give the keys and labels once.
  for (const StatisticsRow& row : statisticsRows(MeshStatistics{})) {
    auto* value = new QLabel(this);
    value->setObjectName(QStringLiteral("statistic_") + QString::fromStdString(row.key));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addRow(QString::fromStdString(row.label), value);
    values_.insert(QString::fromStdString(row.key), value);
  }
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QDialog::hide);
  layout->addWidget(buttons);
}

QString CMeshStatisticsWindow::figure(const QString& key) const {
  const QLabel* value = values_.value(key, nullptr);
  return value ? value->text() : QString();
}

QString CMeshStatisticsWindow::subject() const { return subject_->text(); }

void CMeshStatisticsWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // What it showed when it was closed may be long out of date.
  changed_ = true;
  refresh();
}

void CMeshStatisticsWindow::refresh() {
  // Returning here leaves changed_ as it is, so a mark made while the window is hidden or a
  // conversion runs still forces a count later.
  if (!isVisible() || !hasAppState() || appState().converting) return;
  const Ppd* shown = appState().displayedPpd;
  // counted_ is only compared, never dereferenced, so it may outlive its mesh. The sizes catch a
  // rewrite at the same address; one that keeps both counts is noticed only through markChanged().
  const bool same = shown == counted_ && (!shown || (shown->vertexCount == countedVertices_ &&
                                                      shown->faceCount == countedFaces_));
  if (same && !changed_) return;
  count();
}

void CMeshStatisticsWindow::count() {
  const AppState& state = appState();
  const Ppd* shown = state.displayedPpd;
  counted_ = shown;
  countedVertices_ = shown ? shown->vertexCount : -1;
  countedFaces_ = shown ? shown->faceCount : -1;
  changed_ = false;
  if (!shown) {
    subject_->setText(QString::fromLatin1(kNoMeshStatisticsText));
    for (QLabel* value : values_) value->clear();
    return;
  }
  const QString name = QString::fromStdString(displayedSource(state));
  const QString level = QStringLiteral("level %1").arg(shown->level);
  subject_->setText(name.isEmpty() ? level : name + QStringLiteral(", ") + level);
  // A row whose key got no label in the constructor is skipped.
  for (const StatisticsRow& row : statisticsRows(meshStatistics(shown)))
    if (QLabel* value = values_.value(QString::fromStdString(row.key), nullptr))
      value->setText(QString::fromStdString(row.value));
}

}  // namespace quorvel
