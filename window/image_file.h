#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

// Decodes the image at `path` at the size `size_for` gives for its full size. PNG, what the
// program ships, is tried first with Qt's own decoder alone: left to guess, the reader loads
// and asks every image plugin first, a few milliseconds at every start. A file in another
// format is still read, by guessing.
template <typename SizeFor> QImage read_image(const QString &path, SizeFor size_for) {
    for (const bool guess : {false, true}) {
        QImageReader reader(path, guess ? QByteArray() : QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(guess);
        const QSize full = reader.size();
        if (full.isEmpty())
            continue;
        reader.setScaledSize(size_for(full));
        const QImage image = reader.read();
        if (!image.isNull())
            return image;
    }
    return {};
}
