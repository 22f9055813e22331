// View files (".vw"): the camera saved as text so that a view of a model can
// be restored later. The file holds no reference to a mesh.
#pragma once

#include <string>

#include "viewer/camera.h"

namespace quorvel {

// Writes the camera and the two given column-major matrices (normally the
// current OpenGL modelview and projection). The file is replaced only when
// everything was written; false when it could not be.
[[nodiscard]] bool writeViewFile(const std::string& path, const ViewState& view,
                                 const double modelview[16], const double projection[16]);
// The same with the matrices read from the current OpenGL context.
[[nodiscard]] bool writeViewFileFromContext(const std::string& path, const ViewState& view);

// Resets the camera, then applies the file's lines (later lines win).
// screenWidth, screenHeight and backgroundColor are not reset. False when
// the file cannot be opened; the view is unchanged then. The host redraws.
// Only a regular file is read: a FIFO or a device is refused before it is
// opened (opening a FIFO would wait for a writer), and then `error`, when
// given, says so ("cannot open <path>: not a regular file (a FIFO)"); it
// stays empty for every other failure.
[[nodiscard]] bool readViewFile(const std::string& path, ViewState& view,
                                std::string* error = nullptr);

}  // namespace quorvel
