// The document of the single-document window. It holds no mesh and no
// display state (AppState does): only the modified flag, which nothing
// sets, so closing the window never asks to save.
#pragma once

#include <QObject>

namespace quorvel {

// Window title, new-file name, type identifier and type name of the one
// document type; no filter and no extension.
inline constexpr const char* kDocumentTypeString =
    "OpenGL\n\nOpenGL\n\n\nOpenGL.Document\nOpenGL Document";

class CQuorvelDoc : public QObject {
  Q_OBJECT
 public:
  explicit CQuorvelDoc(QObject* parent = nullptr) : QObject(parent) {}
  [[nodiscard]] bool isModified() const { return modified_; }
  // The persistence hook: reads and writes nothing.
  void serialize() {}

 private:
  bool modified_ = false;
};

}  // namespace quorvel
