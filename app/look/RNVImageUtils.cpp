/*
 * Encodes an image in memory first and writes the bytes afterwards. An empty byte array is the
 * failure signal between the two: a null image or a failed encoding yields one, and saved refuses
 * it before it touches the path.
 */
#include "app/look/RNVImageUtils.h"

#include <QBuffer>
#include <QSaveFile>

namespace RNVImageUtils {
namespace {

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray data;
    if (image.isNull()) return data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format)) data.clear();
    return data;
}

bool saved(const QByteArray& data, const QString& path) {
    if (data.isEmpty()) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // A short write, for example on a full disk, is cancelled so that partial data never replaces
    // the target.
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace

QByteArray PNGRepresentation(const QImage& image) { return encoded(image, "PNG"); }
QByteArray JPGRepresentation(const QImage& image) { return encoded(image, "JPG"); }
bool saveAsPNGFile(const QImage& image, const QString& path) { return saved(PNGRepresentation(image), path); }
bool saveAsJPGFile(const QImage& image, const QString& path) { return saved(JPGRepresentation(image), path); }
QSize sizeInPixels(const QImage& image) { return image.size(); }

}  // namespace RNVImageUtils
