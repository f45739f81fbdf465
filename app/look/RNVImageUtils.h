#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Pictures as files: the encodings and the size in pixels of an image. A null image has no
// encoding and is never written.
// Threads: any (QImage is safe to use off the GUI thread).
namespace RNVImageUtils {

QByteArray PNGRepresentation(const QImage& image);
QByteArray JPGRepresentation(const QImage& image);
// Writes that encoding to the file atomically (a failed write leaves an existing file as it was);
// answers whether it was written.
bool saveAsPNGFile(const QImage& image, const QString& path);
bool saveAsJPGFile(const QImage& image, const QString& path);
// Width and height in pixels, whatever the image's device pixel ratio.
QSize sizeInPixels(const QImage& image);

}  // namespace RNVImageUtils
