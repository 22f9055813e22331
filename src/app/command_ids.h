// The numeric command ids of the menus and accelerators. They are the ids the
// actions carry (QAction::data), so tests and the command router name a
// command the same way.
#pragma once

namespace quorvel {

enum CommandId : int {
  kCmdOpenVrml = 32849,
  kCmdOpenEvrmlPolygon = 32860,
  kCmdOpenEvrmlSubdivision = 32861,
  kCmdOpenPpd = 57601,
  kCmdOpenSmf = 32840,
  kCmdOpenView = 32829,
  kCmdSaveEvrmlPolygon = 32857,
  kCmdSaveEvrmlSubdivision = 32858,
  kCmdSavePpdPolygon = 32863,
  kCmdSavePpdSubdivision = 32794,
  kCmdSaveSmfPolygon = 32864,
  kCmdSaveSmfSubdivision = 32841,
  kCmdSaveView = 32830,
  kCmdExit = 57665,
  kCmdConvert = 32853,
  kCmdShading = 32778,
  kCmdWireframe = 32777,
  kCmdSubdivisionBoundary = 32854,
  kCmdSubdivisionUp = 32851,
  kCmdSubdivisionDown = 32852,
  kCmdOriginalMesh = 32859,
  kCmdBackgroundColor = 32821,
  kCmdGradientBackground = 32835,
  kCmdAbout = 57664,

  // The common mesh formats (OBJ, PLY, OFF, STL, glTF);
  // a range of their own, clear of every id above.
  kCmdOpenOtherMesh = 32870,
  kCmdSaveOtherMeshPolygon = 32871,
  kCmdSaveOtherMeshSubdivision = 32872,

  // Conveniences of the main window, in a range of their own.
  kCmdFitModel = 32880,
  kCmdClose = 32881,
  kCmdRecentFile1 = 32882,  // File1 to File4 of the recent-file list
  kCmdRecentFile4 = 32885,
  // Edit > Repair Before Converting, a checkable switch saved in the
  // settings; next to the range above, clear of every documented id.
  kCmdRepairBeforeConverting = 32873,
  // Edit > Best Fit, the same kind of switch beside it.
  kCmdBestFit = 32874,
  // Edit > Fill Holes Before Converting: the repair, then its hole filling;
  // the same kind of switch, next in the range.
  kCmdFillHolesBeforeConverting = 32875,

  // Later additions, in a range of their own above the conveniences.
  kCmdSaveImage = 32890,   // File > Save Image...
  kCmdUndo = 32891,        // Edit > Undo, Ctrl+Z
  kCmdRedo = 32892,        // Edit > Redo, Ctrl+Y
  kCmdShowPoints = 32893,  // Display > Points, the switch of the key c
  // Display > Deviation Colours, Compare and Smooth Shading, checkable.
  kCmdDeviationColours = 32900,
  kCmdCompare = 32901,
  kCmdSmoothShading = 32902,
  // Display > Mesh Statistics, a modeless window; a range of its own.
  kCmdMeshStatistics = 32910,
  // Edit > Feature Angle..., the angle above which edges stay sharp (0: off).
  kCmdFeatureAngle = 32920,
};

}  // namespace quorvel
