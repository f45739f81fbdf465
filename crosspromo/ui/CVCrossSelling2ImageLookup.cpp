#include "crosspromo/ui/CVCrossSelling2ImageLookup.h"

#include "platform/foundation/Resources.h"

QImage CVCrossSelling2BundleImageNamed(const QString& name) {
    for (const char* type : {"tiff", "png"}) {
        QImage image(QStringLiteral(":/cvcs2/%1.%2").arg(name, QLatin1String(type)));
        if (!image.isNull()) return image;
    }
    const auto file = platform::Resources::directory() / (name.toStdString() + ".png");
    return QImage(QString::fromStdString(file.string()));
}
