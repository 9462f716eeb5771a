#pragma once
// Page operations of the scanning control: rotation, border detection and despeckling.
// Each takes a page and answers a new one; bad parameters raise std::invalid_argument.

#include "platform/scan/Image.h"

namespace scan {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;   // exclusive
  int bottom = 0;  // exclusive
  bool operator==(const Rect&) const = default;
};

// Rotates clockwise by angle degrees. Multiples of 90 are exact and lossless; any other
// angle turns the page about its centre into the bounding box of the turned page, with the
// uncovered corners painted in borderColor (bilinear sampling; nearest for black and white).
Image rotateImage(const Image& image, double angle, Color borderColor);

// The part of the page inside its border. From each edge the page is walked line by line
// towards the middle; a line belongs to the border while almost all of its samples (taken
// every scanIntervalX pixels along rows and every scanIntervalY pixels along columns) stay
// close to the brightness of that edge's outermost line. A page that is border all over
// answers the whole page.
Rect findContentBounds(const Image& image, int scanIntervalX, int scanIntervalY);

// Cuts the border found by findContentBounds, keeping borderSize pixels of it on each side.
Image detectImageBorder(const Image& image, int borderSize, int scanIntervalX, int scanIntervalY);

// Removes specks: pixels darker than the page's background by more than level3 brightness
// steps are ink; an ink patch (8-connected) of at most level1 pixels is always removed, one of
// at most level2 pixels only when no other ink lies within radius pixels of its bounding box.
// Removed patches are painted in the background colour.
Image despeckleImage(const Image& image, int level1, int level2, int radius, int level3);

}  // namespace scan
