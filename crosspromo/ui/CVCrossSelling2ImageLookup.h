#pragma once

#include <QImage>
#include <QString>

// An image of the library: its own resource (":/cvcs2/<name>.tiff", then ".png"), else the
// program's resource file "<name>.png". Threads: any (QImage needs no application object).

// The decoded image; a null image when none exists or it cannot be read.
QImage CVCrossSelling2BundleImageNamed(const QString& name);
// Whether the image exists and its header reads as an image: nothing is decoded, so a check at
// start costs no pixels and probes no image-format plugin.
bool CVCrossSelling2BundleImageReadable(const QString& name);
