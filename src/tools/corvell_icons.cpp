// Writes the program's icon as PNG files for the hicolor icon theme, one per size, from the
// Windows icon file the window and tray use: the file's own picture of a size where it has one,
// the largest one scaled down otherwise.
//   corvell-icons ICON.ico OUTPUT-FOLDER NAME SIZE...
// gives OUTPUT-FOLDER/<SIZE>x<SIZE>/apps/NAME.png.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <cstdio>
#include <map>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 5) {
    std::fprintf(stderr, "usage: corvell-icons ICON.ico OUTPUT-FOLDER NAME SIZE...\n");
    return 2;
  }
  QImageReader reader(args[1]);
  std::map<int, QImage> pictures;  // square size -> picture
  for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
    if (i > 0 && !reader.jumpToImage(i)) break;
    const QImage image = reader.read();
    if (!image.isNull() && image.width() == image.height()) pictures[image.width()] = image;
  }
  if (pictures.empty()) {
    std::fprintf(stderr, "corvell-icons: no square picture in %s\n", qPrintable(args[1]));
    return 1;
  }
  const QImage largest = pictures.rbegin()->second;
  for (qsizetype i = 4; i < args.size(); ++i) {
    const int size = args[i].toInt();
    if (size <= 0) return 2;
    const auto own = pictures.find(size);
    const QImage picture =
        own != pictures.end()
            ? own->second
            : largest.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args[2]).arg(size);
    const QString file = folder + "/" + args[3] + ".png";
    if (!QDir().mkpath(folder) ||
        !picture.convertToFormat(QImage::Format_ARGB32).save(file, "PNG", 9)) {
      std::fprintf(stderr, "corvell-icons: cannot write %s\n", qPrintable(file));
      return 1;
    }
  }
  return 0;
}
