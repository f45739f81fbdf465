#pragma once

#include <QImage>
#include <QString>

// An image of the library: its own resource (":/cvcs2/<name>.tiff", then ".png"), else the
// program's resource file "<name>.png"; a null image when none exists.
// Threads: any (QImage needs no application object).
QImage CVCrossSelling2BundleImageNamed(const QString& name);
