// Reading and writing any supported mesh file, chosen by its extension, for
// the command-line tool and the tests.
#pragma once

#include <string>

#include "model/mesh.h"

namespace quorvel {

struct WriteOptions {
  bool vrmlPolygonMarker = true;  // for .wrl: "#EVRML_POLY" or "#EVRML_SUBDIV"
};

// The extension of the path's file name with its dot, lower-cased (".ppd"),
// or empty when the name has none.
[[nodiscard]] std::string meshFileExtension(const std::string& path);

// Whether readMeshFile / writeMeshFile know the path's extension; when not,
// `error` is set to "unsupported file type: <ext>".
[[nodiscard]] bool canReadMeshFile(const std::string& path, std::string* error = nullptr);
[[nodiscard]] bool canWriteMeshFile(const std::string& path, std::string* error = nullptr);
// Whether the file type keeps crease and corner tags (OBJ's "t" lines).
[[nodiscard]] bool meshFileKeepsFeatureTags(const std::string& path);

// Whether writeMeshFile could write the path: its type is known and the
// file can be made where it is to go (SafeFileWriter::canWrite: the folder
// exists and takes a new file, the target is a writable regular file or
// none). For a check before long work; the write itself may still fail.
[[nodiscard]] bool canCreateMeshFile(const std::string& path, std::string* error = nullptr);

// `warning`, when given, receives what the reader left out, one note a line
// (empty when nothing was): what a VRML world's import skipped, or what an
// OBJ, PLY, OFF, STL or glTF file holds that the mesh does not keep.
[[nodiscard]] PpdPtr readMeshFile(const std::string& path, std::string* error = nullptr,
                                  std::string* warning = nullptr);
[[nodiscard]] bool writeMeshFile(const std::string& path, const Ppd* ppd,
                                 const WriteOptions& options, std::string* error = nullptr);

// Whether a failure of readMeshFile or writeMeshFile for `path`, told by
// `error`, was memory running out rather than a fault of the file: the
// readers and writers say so in words of their own ("out of memory", the
// system's "Cannot allocate memory", a caught std::bad_alloc), which this
// looks for after the file's name. A library that runs out of memory
// without saying so is not recognised here.
[[nodiscard]] bool isOutOfMemoryError(const std::string& path, const std::string& error);

}  // namespace quorvel
