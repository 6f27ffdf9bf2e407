#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>
#include <QSize>
#include <QString>

#include <algorithm>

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

// The header shows the logo 58 px high, times the display's scale. Copies of it decoded at the
// heights of the usual scales are shipped: 100 % to 200 % in quarters, and the 100 dpi (104 %)
// of an X server that is given no screen size (Xvfb), which is also Qt's offscreen platform's,
// where the tests draw the window. Any other scale decodes the whole image, as before.
inline constexpr int LOGO_HEIGHT = 58;
inline constexpr qreal LOGO_COPY_SCALES[] = {1.0, 100.0 / 96, 1.25, 1.5, 1.75, 2.0};

// An image of `full` size shown `tall` pixels high: its width in proportion, never none.
inline QSize at_height(const QSize &full, int tall) {
    return QSize(qMax(1, qRound(full.width() * qreal(tall) / full.height())), tall);
}

// The image at `path` as the window decodes it to be shown `tall` pixels high.
inline QImage read_at_height(const QString &path, int tall) {
    return read_image(path, [tall](const QSize &full) { return at_height(full, tall); });
}

// A copy of the image at `path` decoded `tall` pixels high, kept beside it (logo.png:
// logo.58px.pixels). Reading a copy spares decoding the whole image and scaling it, most of the
// window's own part of its start; it is read without Qt's image plugins, whose loading alone
// takes longer, and without zlib, whose inflating alone took a quarter of a millisecond. The
// copy names the file it was made from by a digest of its bytes, so that a logo replaced in
// place (a customer's own) is never shown through a copy of the one before.
//
// The file, in a QDataStream (Qt 5.0's): the text COPY_MAGIC, the width and the height, the
// QImage format (ARGB32 or RGB32, what an 8-bit PNG decodes to), the source's digest, and the
// pixels: the image's 32-bit words row after row, little-endian, in runs. Each run starts with
// a 16-bit little-endian count: with its top bit set, the next word (count & 0x7fff) + 1 times;
// without it, the next count + 1 words as they are. A logo's transparent and solid areas shrink
// to a few runs.
inline QString height_copy_path(const QString &path, int tall) {
    const QFileInfo source(path);
    return source.dir().filePath(
        QStringLiteral("%1.%2px.pixels").arg(source.completeBaseName()).arg(tall));
}

inline constexpr const char *COPY_MAGIC = "korvel image copy 1";

// The hex digest that names the file at `path` in a copy; empty when it cannot be read. SHA-1:
// it tells a replaced file from the one a copy was made of, at a quarter of SHA-256's time.
inline QByteArray file_digest(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The runs of `count` words from `words`, as above.
inline QByteArray pack_words(const quint32 *words, qsizetype count) {
    QByteArray out;
    const auto put16 = [&out](quint16 v) { out.append(char(v & 0xff)).append(char(v >> 8)); };
    const auto put32 = [&out](quint32 v) {
        for (int shift = 0; shift < 32; shift += 8)
            out.append(char((v >> shift) & 0xff));
    };
    for (qsizetype i = 0; i < count;) {
        qsizetype same = 1;
        while (i + same < count && same < 0x8000 && words[i + same] == words[i])
            ++same;
        if (same > 1) {
            put16(quint16(0x8000 | (same - 1)));
            put32(words[i]);
            i += same;
            continue;
        }
        // Words as they are, up to the next pair that starts a run.
        qsizetype n = 1;
        while (i + n < count && n < 0x8000 &&
               !(i + n + 1 < count && words[i + n + 1] == words[i + n]))
            ++n;
        put16(quint16(n - 1));
        for (qsizetype k = 0; k < n; ++k)
            put32(words[i + k]);
        i += n;
    }
    return out;
}

// Fills `count` words from the runs in `packed`; false unless they make exactly that many.
inline bool unpack_words(const QByteArray &packed, quint32 *words, qsizetype count) {
    const auto *p = reinterpret_cast<const uchar *>(packed.constData());
    const uchar *const end = p + packed.size();
    const auto get32 = [](const uchar *q) {
        return quint32(q[0]) | quint32(q[1]) << 8 | quint32(q[2]) << 16 | quint32(q[3]) << 24;
    };
    qsizetype done = 0;
    while (p + 2 <= end) {
        const quint16 head = quint16(p[0] | p[1] << 8);
        p += 2;
        const qsizetype n = (head & 0x7fff) + 1;
        if (done + n > count)
            return false;
        if (head & 0x8000) {
            if (p + 4 > end)
                return false;
            std::fill_n(words + done, n, get32(p));
            p += 4;
        } else {
            if (end - p < 4 * n)
                return false;
            for (qsizetype k = 0; k < n; ++k, p += 4)
                words[done + k] = get32(p);
        }
        done += n;
    }
    return p == end && done == count;
}

// The copy of `path` at `tall` pixels high, when one was made from the file as it is now: the
// same image as read_at_height(path, tall). Null otherwise, and the image is to be decoded.
inline QImage read_height_copy(const QString &path, int tall) {
    QFile file(height_copy_path(path, tall));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_5_0);
    QByteArray magic, made_from, packed;
    quint32 width = 0, height = 0, format = 0;
    in >> magic >> width >> height >> format >> made_from >> packed;
    if (in.status() != QDataStream::Ok || magic != COPY_MAGIC || height != quint32(tall) ||
        width == 0 || width > 16384 ||
        (format != QImage::Format_ARGB32 && format != QImage::Format_RGB32) ||
        made_from.isEmpty() || made_from != file_digest(path))
        return {};
    QImage image(int(width), tall, QImage::Format(format));
    // 32-bit rows have no padding: the rows are one run of words.
    if (image.isNull() || image.bytesPerLine() != int(width) * 4 ||
        !unpack_words(packed, reinterpret_cast<quint32 *>(image.bits()), qsizetype(width) * tall))
        return {};
    return image;
}

// Writes the copy of `path` at `tall` pixels high, decoded as the window decodes the image
// itself. Returns what went wrong, or an empty text.
inline QString write_height_copy(const QString &path, int tall) {
    const QImage image = read_at_height(path, tall);
    if (image.isNull())
        return QStringLiteral("%1: not an image").arg(path);
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        return QStringLiteral("%1: decodes to QImage format %2; a copy keeps 8-bit RGB and RGBA")
            .arg(path)
            .arg(int(image.format()));
    QSaveFile file(height_copy_path(path, tall));
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_5_0);
    out << QByteArray(COPY_MAGIC) << quint32(image.width()) << quint32(image.height())
        << quint32(image.format()) << file_digest(path)
        << pack_words(reinterpret_cast<const quint32 *>(image.constBits()),
                      qsizetype(image.width()) * image.height());
    if (out.status() != QDataStream::Ok || !file.commit())
        return QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
    return {};
}
