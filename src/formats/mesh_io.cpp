// Mesh files chosen by extension: one table row per supported file type.
#include "formats/mesh_io.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "formats/common_formats.h"
#include "formats/ppd_file.h"
#include "formats/smf_file.h"
#include "formats/vrml_file.h"
#include "model/safe_file.h"

namespace quorvel {

namespace {

using ReadFn = PpdPtr (*)(const std::string& path, std::string* error);
using WriteFn = bool (*)(const std::string& path, const Ppd* ppd, const WriteOptions& options,
                         std::string* error);

using NotingReadFn = PpdPtr (*)(const std::string& path, std::string* error, std::string* warning);

struct MeshFileType {
  const char* extension;  // lower case, with its dot
  ReadFn read;            // null when the type cannot be read
  WriteFn write;          // null when the type cannot be written
  NotingReadFn readNoting = nullptr;  // used instead of `read` when set
};

// A failure of the file itself (a full disk, no permission) in the words
// of the file writer, which knows the reason; `fallback` otherwise.
std::string fileFailure(const std::string& fallback) {
  const std::string reason = lastSafeFileError();
  return reason.empty() ? fallback : reason;
}

bool writeCommonFile(const std::string& path, const Ppd* ppd, const WriteOptions&,
                     std::string* error) {
  clearSafeFileError();
  const bool ok = writeCommonMesh(path, ppd, error);
  if (!ok && error) *error = fileFailure(error->empty() ? "cannot write " + path : *error);
  return ok;
}

PpdPtr readWorld(const std::string& path, std::string* error, std::string* warning) {
  PpdPtr ppd = importVrml(path, error, warning);
  if (ppd) ppd->kind = static_cast<std::uint32_t>(sniffVrmlKind(path));
  return ppd;
}

PpdPtr readCompressedWorld(const std::string& path, std::string* error, std::string* warning) {
  PpdPtr ppd = importVrml(path, error, warning);
  if (ppd) ppd->kind = kKindVrml;
  return ppd;
}

template <NotingReadFn Read>
PpdPtr readWithoutNotes(const std::string& path, std::string* error) {
  return Read(path, error, nullptr);
}

const MeshFileType kFileTypes[] = {
    {".ppd", &readPpd,
     [](const std::string& path, const Ppd* ppd, const WriteOptions&, std::string* error) {
       return writePpd(path, ppd, error);
     }},
    {".smf", &readSmf,
     [](const std::string& path, const Ppd* ppd, const WriteOptions&, std::string* error) {
       return writeSmf(path, ppd, error);
     }},
    // A world is imported; its marker code becomes the mesh's kind, as the
    // open commands store it. Written files are extended VRML.
    {".wrl", &readWithoutNotes<&readWorld>,
     [](const std::string& path, const Ppd* ppd, const WriteOptions& options, std::string* error) {
       clearSafeFileError();
       const bool ok = writeEvrml(path, ppd, options.vrmlPolygonMarker);
       // The writer says only true or false; its file writer knows why.
       if (!ok && error) *error = fileFailure("cannot write " + path);
       return ok;
     },
     &readWorld},
    // A gzip-compressed world; its markers cannot be sniffed from the bytes.
    {".wrz", &readWithoutNotes<&readCompressedWorld>, nullptr, &readCompressedWorld},
    // What the common formats hold beside the surface (texture
    // coordinates, normals, colours) is told as a note.
    {".obj", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
    {".ply", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
    {".off", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
    {".stl", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
    {".gltf", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
    {".glb", &readWithoutNotes<&readCommonMesh>, &writeCommonFile, &readCommonMesh},
};

const MeshFileType* findType(const std::string& path, std::string* error) {
  const std::string extension = meshFileExtension(path);
  for (const MeshFileType& type : kFileTypes)
    if (extension == type.extension) return &type;
  if (error) {
    // The extension as the user wrote it.
    const std::size_t at = path.size() - extension.size();
    *error = "unsupported file type: " + (extension.empty() ? std::string("(none)") : path.substr(at));
  }
  return nullptr;
}

}  // namespace

std::string meshFileExtension(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= nameStart) return {};
  std::string extension = path.substr(dot);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool canReadMeshFile(const std::string& path, std::string* error) {
  const MeshFileType* type = findType(path, error);
  if (type && !type->read && error) *error = "unsupported file type for reading: " + std::string(type->extension);
  return type && type->read;
}

bool canWriteMeshFile(const std::string& path, std::string* error) {
  const MeshFileType* type = findType(path, error);
  if (type && !type->write && error) *error = "unsupported file type for writing: " + std::string(type->extension);
  return type && type->write;
}

bool canCreateMeshFile(const std::string& path, std::string* error) {
  return canWriteMeshFile(path, error) && SafeFileWriter::canWrite(path, error);
}

// The readers and writers keep std::bad_alloc to themselves; should one
// slip through, it is told in the readers' words.
PpdPtr readMeshFile(const std::string& path, std::string* error, std::string* warning) {
  if (warning) warning->clear();
  if (!canReadMeshFile(path, error)) return nullptr;
  const MeshFileType* type = findType(path, nullptr);
  try {
    if (type->readNoting) return type->readNoting(path, error, warning);
    return type->read(path, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = path + ": out of memory";
    return nullptr;
  }
}

bool writeMeshFile(const std::string& path, const Ppd* ppd, const WriteOptions& options,
                   std::string* error) {
  if (!canWriteMeshFile(path, error)) return false;
  // Every reader refuses a file without faces: such a file is never made.
  if (!ppd || ppd->faceCount == 0) {
    if (error) *error = "cannot write " + path + (ppd ? ": the mesh has no faces" : ": no mesh");
    return false;
  }
  try {
    return findType(path, nullptr)->write(path, ppd, options, error);
  } catch (const std::bad_alloc&) {
    if (error) *error = "cannot write " + path + ": " + std::strerror(ENOMEM);
    return false;
  }
}

bool isOutOfMemoryError(const std::string& path, const std::string& error) {
  // Only the words after the file's name, which may be "out of memory.smf".
  // A message that shows the name otherwise (the VRML import escapes its
  // unprintable bytes) is looked at whole.
  const std::size_t at = path.empty() ? std::string::npos : error.find(path);
  const std::string reason = at == std::string::npos ? error : error.substr(at + path.size());
  for (const char* words : {"out of memory", "bad_alloc", "bad_array_new_length"})
    if (reason.find(words) != std::string::npos) return true;
  return reason.find(std::strerror(ENOMEM)) != std::string::npos;
}

bool meshFileKeepsFeatureTags(const std::string& path) { return meshFileExtension(path) == ".obj"; }

}  // namespace quorvel
