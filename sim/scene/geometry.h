// Where things lie on the virtual scanner's glass.
//
// Coordinates are in units of 1/4800 inch:
// - y along the scan, from the carriage's home position, measured where the
//   reference sensor row (blue even, "Staggered" offset 0) looks. A sensor row
//   with offset k looks at carriage position + k.
// - x along the sensor, from the first active (unmasked) sensor pixel.
//
// The values are derived from the driver's positioning arithmetic with the
// built-in profile, so that a driver that follows it lands on the document
// origin. docs/device-model.md ("Scene") shows the derivations.
#pragma once

namespace xtr::sim::geometry {

// ---- Along the sensor (x) -------------------------------------------------

// Sensor pixel counter (4800-dpi counting, as registers 0x30-0x33 count at
// read-out divider 1) of the first active pixel. The masked optical-black
// pixels that the speed sections' "OpticalBlack" values name (at most 4800-dpi
// pixel 115 after the window base) lie before it.
constexpr int kFirstActiveSensorPixel = 2144;
// Active pixels along the sensor.
constexpr int kActivePixels = 41600;
// The window base: the first sensor pixel of a window at xStart 0, from the
// speed sections' registers 0x17, 0x1D and 0x9E: 21 * 32 + 2 * 21 * 32.
constexpr int kWindowBaseSensorPixel = 2016;
// The window base in scene x.
constexpr double kWindowBaseX = kWindowBaseSensorPixel - kFirstActiveSensorPixel;  // -128

// Scene x of sensor pixel `q` (4800-dpi counting): its left edge.
constexpr double SceneXOfSensorPixel(double q) { return q - kFirstActiveSensorPixel; }

// ---- Start-position search (initialisation) --------------------------------
//
// The search scans 125 grey lines at 600 dpi (8 units a line and a pixel)
// from the reflective start position, reading the green rows. It must find the
// lead edge below row 58 and the side edge right of column 110, which makes
// leadEdgeOffset = 58 * 8 + 1200 = 1664 and sideEdgeOffset = 110 * 8 = 880.

// "CalibrationPos" fourth value: where the carriage stands when the search
// scan starts (a high-speed link; a full-speed link adds 52).
constexpr double kReflectiveStartY = 1200;
// Travel of the search scan between the start command and its first line:
// the acceleration ramp up to its line period (80 quarter steps: 0x21 = 20
// entries times the table multiplier 4) plus the feed of registers 0x3D-0x3F
// (400 quarter steps), at 0.5 units a quarter step.
constexpr double kSearchRampUnits = 240;
// The grey rows (green) look 96 units ahead of the reference row.
constexpr double kGreenRowOffset = 96;
// Scene y of the top of search line 0.
constexpr double kSearchLine0Y = kReflectiveStartY + kSearchRampUnits + kGreenRowOffset;  // 1536
constexpr double kSearchPitch = 8;
// The lead mark's top edge lies 3 units into search line 59. The search
// runs in a binned mode, where a sample is the green even row's over one line
// of travel: 8 units from the line's top. Line 58 (464..472 after line 0's
// top) is then all strip and line 59 (472..480) 5/8 mark, a drop over the
// search's 30 for a contrast C above 48 of 255. The edge may lie anywhere in
// [0, 8 - 240 / C) units into line 59 (docs/device-model.md, "Scene").
constexpr double kLeadMarkY = kSearchLine0Y + 59 * kSearchPitch + 3;  // 2011
// The side mark's left edge lies 2 units into search column 111.
constexpr double kSideMarkX = kWindowBaseX + 111 * kSearchPitch + 2;  // 762
// The mark (one black area: its top edge is the lead mark, its left edge the
// side mark) reaches this far down and to the end of the sensor.
constexpr double kMarkBottomY = kLeadMarkY + 480;

// Offsets the search finds with the built-in profile.
constexpr int kLeadEdgeOffset = 1664;
constexpr int kSideEdgeOffset = 880;
// "StartEdge" lead and side values of the built-in profile (reflective,
// film and infrared triples are alike).
constexpr int kStartEdgeLead = 1050;
constexpr int kStartEdgeSide = -340;

// ---- Reflective parts ------------------------------------------------------

// The housing above home: dark.
constexpr double kHousingEndY = 400;
// White reference sheet: "CalibrationPos" first value (800) lies inside. A
// reflective calibration moves there and reads 80 white lines (0x50) at 1200,
// 2400 or 4800 dpi after its ramp and feed (about 230 units); the red rows
// look 192..200 units ahead, so at 1200 dpi they read up to about 1550
// (more on a full-speed link's slower ramp). The sheet ends well past that.
// The start strip beyond it is light enough that the search does not see
// the sheet's end (see kStartStrip in scene.cpp).
constexpr double kWhiteSheetY0 = kHousingEndY;
constexpr double kWhiteSheetY1 = 1700;
// Dust lies on the sheet between these (clear of the search's first line at
// 1536).
constexpr double kDustY0 = 420;
constexpr double kDustY1 = 1530;
// The start strip (light grey) from the white sheet to the glass edge; the
// mark lies on it.
constexpr double kStartStripY1 = 2700;

// Document origin: where output line 0 and pixel 0 of a reflective window at
// left 0, top 0 lie. y: the scan start moves the carriage to
// lead - rampUnits + yStart (lead = 1664 + 1050), the ramp and feed bring the
// reference row to lead, and output line 0 of a colour scan shows the line
// the red rows saw delaySpread lines earlier: 192 units further on (grey
// scans start 96 later and read the green rows: the same line). Every mode
// below 4800 dpi reads the even rows only; 4800-dpi lines, whose reference
// is the odd red row at +200, are started 8 units earlier by the scan start.
// x: the window base plus side = 880 - 340 = 540.
constexpr double kDocumentOriginY = kLeadEdgeOffset + kStartEdgeLead + 192;  // 2906
constexpr double kDocumentOriginX = kWindowBaseX + kSideEdgeOffset + kStartEdgeSide;  // 412
// The "[Reflection]" window.
constexpr double kReflectiveWidth = 40832;
constexpr double kReflectiveLength = 56128;

// ---- Transparency unit ------------------------------------------------------

// A transparency window's origin: film and infrared use the same "StartEdge"
// values and the same positioning (white - (white - lead)), so it coincides
// with the document origin.
constexpr double kTransparencyOriginX = kDocumentOriginX;
constexpr double kTransparencyOriginY = kDocumentOriginY;
// The unit's light window at "CalibrationPos" second value (4900). Its
// middle part holds the film white lines (80 at 2400 dpi after a 200-unit
// feed, plus the rows' 200-unit spread) and the lamp detection's bright
// window (lines 150-159 of a 300 dpi scan from 2400), and is short enough
// that the detection's surround (259 lines over x 15888..26256) stays dark
// on average. Its two ends reach back to 4850, so that a still line with the
// carriage at 4900 (AFE gain measurement, film lamp warm-up: rows at 4900 to
// 5100) finds light for every colour; they lie outside the detection's image
// (x 14272..27872).
constexpr double kLightWindowX0 = 8000;
constexpr double kLightWindowX1 = 34000;
constexpr double kLightWindowY0 = 5050;
constexpr double kLightWindowY1 = 5450;
constexpr double kLightWindowEndsY0 = 4850;
constexpr double kLightWindowLeftEndX1 = 14000;
constexpr double kLightWindowRightEndX0 = 28500;
// The film holder's opening: the first film area of the capability list
// (left 13824, top 5280, width 13168, length 44704 in window coordinates).
constexpr double kFilmAreaLeft = 13824;
constexpr double kFilmAreaTop = 5280;
constexpr double kFilmAreaWidth = 13168;
constexpr double kFilmAreaLength = 44704;
constexpr double kFilmOriginX = kTransparencyOriginX + kFilmAreaLeft;  // 14236
constexpr double kFilmOriginY = kTransparencyOriginY + kFilmAreaTop;   // 8190
// The built-in film frame: one 24 x 36 mm frame at the film area's corner.
constexpr double kBuiltInFrameWidth = 4536;
constexpr double kBuiltInFrameLength = 6803;

}  // namespace xtr::sim::geometry
