#pragma once

#include "platform/net/HttpEngine.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace platform {

// Fetches a picture named by outside data (a catalogue or charts answer) and decodes it for a view.
// Only http and https addresses are fetched (never file:, qrc:, data: or anything else); the
// answer is capped in bytes, and the decoder refuses pictures whose size or pixel memory exceeds
// the limits below, so a hostile answer cannot make it allocate without bound.
//
// Threads: the GUI thread (the completion runs there, on the main queue).
class ImageViewFetch {
public:
    static constexpr qsizetype kMaxImageBytes = 2 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;
    static constexpr int kAllocationLimitMegabytes = 64;

    // A null image when the fetch failed, the bytes were over the cap or did not decode.
    using Done = std::function<void(const QImage& image)>;

    static bool isAllowed(const QUrl& url);
    // Starts the fetch through the given engine, or the image fetcher's default engine. A refused
    // address starts nothing, calls nothing, and gives a default-made handle.
    static HttpRequest fetch(const QString& url, Done done, const std::shared_ptr<HttpEngine>& engine = nullptr);
    // Decodes within the limits; a null image when the bytes are not an acceptable picture.
    static QImage decode(const QByteArray& bytes);
};

}  // namespace platform
