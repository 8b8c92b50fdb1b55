// Renders the window's chip icon into the hicolor theme sizes at build time,
// so the desktop shows the same picture the window carries.
//
// usage: render_icons OUTDIR NAME SIZE...   writes OUTDIR/SIZExSIZE/NAME.png
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cstdio>

#include "ui/qt/pictures.h"

namespace {

// The icon is 32 x 32 pixel art. Whole multiples are scaled by repeating
// pixels so the edges stay sharp; smaller sizes are averaged down, since
// dropping rows would lose pins; other larger sizes are repeated up to the
// next multiple and then averaged down.
QImage scaled(const QImage& source, int size) {
  const int base = source.width();
  if (size == base) return source;
  if (size % base == 0)
    return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (size < base) {
    return source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  const int up = (size / base + 1) * base;
  return source.scaled(up, up, Qt::IgnoreAspectRatio, Qt::FastTransformation)
      .scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_icons OUTDIR NAME SIZE...\n");
    return 2;
  }
  const QString outDir = QString::fromLocal8Bit(argv[1]);
  const QString name = QString::fromLocal8Bit(argv[2]);
  const QImage icon = ui::qt::chipIconImage();
  for (int i = 3; i < argc; ++i) {
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
    if (!ok || size < 1 || size > 1024) {
      std::fprintf(stderr, "render_icons: bad size '%s'\n", argv[i]);
      return 2;
    }
    const QString dir = QStringLiteral("%1/%2x%2").arg(outDir).arg(size);
    const QString file = dir + "/" + name + ".png";
    if (!QDir().mkpath(dir) || !scaled(icon, size).save(file, "PNG")) {
      std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
