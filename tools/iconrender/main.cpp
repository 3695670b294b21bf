// iconrender: renders the program's SVG icon into the PNG sizes of the desktop's icon theme at
// build time, so the PNGs never drift from the one drawing they come from.
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "Aufruf: iconrender ICON.svg ORDNER NAME GRÖSSE...\n");
    return 2;
  }
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "iconrender: %s ist kein lesbares SVG\n", argv[1]);
    return 1;
  }
  for (int i = 4; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    if (size <= 0) {
      std::fprintf(stderr, "iconrender: ungültige Größe %s\n", argv[i]);
      return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing);
      renderer.render(&painter, QRectF(0, 0, size, size));
    }
    const std::string sizeName = std::to_string(size) + "x" + std::to_string(size);
    const std::filesystem::path folder = std::filesystem::path(argv[2]) / sizeName / "apps";
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (std::string(argv[3]) + ".png");
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "iconrender: %s nicht geschrieben\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
