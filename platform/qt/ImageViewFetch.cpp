/*
 * Turns an address into a decoded picture. fetch() checks scheme and host, passes the encoded
 * address to ImageFetcher and runs the answer through decode() before it calls the caller back; a
 * failed fetch ends in the same callback with a null image. decode() repeats the byte cap because
 * it can also be called on its own.
 */
#include "platform/qt/ImageViewFetch.h"

#include "platform/foundation/Log.h"
#include "platform/net/ImageFetcher.h"

#include <QBuffer>
#include <QImageReader>

#include <mutex>

namespace platform {

bool ImageViewFetch::isAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

HttpRequest ImageViewFetch::fetch(const QString& url, Done done, const std::shared_ptr<HttpEngine>& engine) {
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isAllowed(parsed)) {
        if (!url.isEmpty())
            Log::info("ImageViewFetch: not fetching a picture with scheme \"%s\"",
                       parsed.scheme().left(16).toUtf8().constData());
        return {};
    }
    const std::string address = parsed.toString(QUrl::FullyEncoded).toStdString();
    // Success and failure each need the one callback, so both lambdas share it instead of one
    // taking it over.
    auto shared = std::make_shared<Done>(std::move(done));
    auto completion = [shared](const std::string& bytes, bool) {
        QImage image;
        // An answer over the cap is not copied or decoded; the callback still runs, with the null
        // image.
        if (bytes.size() <= static_cast<size_t>(kMaxImageBytes))
            image = decode(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
        if (*shared) (*shared)(image);
    };
    auto failure = [shared](const Error&) {
        if (*shared) (*shared)(QImage());
    };
    if (engine) return ImageFetcher::fetch(*engine, address, std::move(completion), std::move(failure));
    return ImageFetcher::fetch(address, std::move(completion), std::move(failure));
}

QImage ImageViewFetch::decode(const QByteArray& bytes) {
    static std::once_flag limitSet;
    // The limit is a static setting of Qt that holds for every QImageReader in the process, so
    // setting it once before the first read is enough.
    std::call_once(limitSet, [] { QImageReader::setAllocationLimit(kAllocationLimitMegabytes); });
    if (bytes.isEmpty() || bytes.size() > kMaxImageBytes) return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    // The header's size is checked before any pixel memory is taken.
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

}  // namespace platform
