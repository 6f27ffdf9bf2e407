// Run by the build: writes the desktop icon in the smaller hicolor sizes from the 256 x 256
// resources/logo_icon.png, so that menus and panels get an icon drawn for their size rather
// than one the desktop shrinks each time.
//   scale_icon SOURCE OUTDIR NAME SIZE...  ->  OUTDIR/<size>x<size>/apps/NAME.png
#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE OUTDIR NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull() || source.width() != source.height()) {
        std::fprintf(stderr, "scale_icon: %s is not a square image\n", argv[1]);
        return 1;
    }
    // Premultiplied, so that the averaging of transparent edge pixels brings in no dark fringe.
    const QImage square = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int i = 4; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0 || size > square.width()) {
            std::fprintf(stderr, "scale_icon: size %s\n", argv[i]);
            return 2;
        }
        const QString dir =
            QStringLiteral("%1/%2x%2/apps").arg(QString::fromLocal8Bit(argv[2])).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "scale_icon: cannot make %s\n", qPrintable(dir));
            return 1;
        }
        const QImage icon =
            square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        QImageWriter writer(dir + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]) + ".png",
                            "png");
        // Qt's PNG writer takes quality 0 as zlib's highest compression: the files are
        // written once and installed many times.
        writer.setQuality(0);
        if (!writer.write(icon)) {
            std::fprintf(stderr, "scale_icon: %s\n", qPrintable(writer.errorString()));
            return 1;
        }
    }
    return 0;
}
