#include "crosspromo/ui/CVCrossSelling2ImageLookup.h"

#include "platform/foundation/Resources.h"

#include <QFileInfo>
#include <QImageReader>

namespace {

// The first of those files that exists; empty when none does.
QString bundleImagePath(const QString& name) {
    // Only existing files reach the image reader: a missing name would have it load every
    // image-format plugin looking for a handler.
    for (const char* type : {"tiff", "png"}) {
        const QString resource = QStringLiteral(":/cvcs2/%1.%2").arg(name, QLatin1String(type));
        if (QFileInfo::exists(resource)) return resource;
    }
    const auto file = platform::Resources::directory() / (name.toStdString() + ".png");
    const QString path = QString::fromStdString(file.string());
    return QFileInfo::exists(path) ? path : QString();
}

}  // namespace

QImage CVCrossSelling2BundleImageNamed(const QString& name) {
    const QString path = bundleImagePath(name);
    return path.isEmpty() ? QImage() : QImage(path);
}

bool CVCrossSelling2BundleImageReadable(const QString& name) {
    const QString path = bundleImagePath(name);
    if (path.isEmpty()) return false;
    // The format its name gives, and only that one: a reader left to guess tries every plugin.
    QImageReader reader(path, QFileInfo(path).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
    return reader.canRead();
}
