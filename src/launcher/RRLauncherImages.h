// The launcher's three 32 × 32 button images, painted in code: install, help, web page.
#pragma once

#include <QPixmap>

namespace RRLauncher {

inline constexpr int ButtonImageSize = 32;

enum class EButtonImage { Install, Help, WebPage };
QPixmap ButtonImage(EButtonImage image);

}  // namespace RRLauncher
