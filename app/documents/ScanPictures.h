#pragma once
// Scanned pages as pictures of the user interface: a page of the scanning control becomes the
// picture a form shows or a report prints, and a shown picture becomes a page again for the
// image files.

#include <QImage>

#include "platform/scan/Image.h"

namespace documents {

// The page as a picture of the same size, pixel layout (black and white, grey or colour) and
// resolution.
QImage pictureOfPage(const scan::Image& Page);
// The picture as a page: a one-bit picture stays black and white, a grey one grey, anything
// else becomes colour.
scan::Image pageOfPicture(const QImage& Picture);

}  // namespace documents
