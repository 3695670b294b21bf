// "Launcher.ini" beside the launcher: whatever it holds, the web page button opens an http or
// https address with a host, the publisher's when the file names none.
#include <QString>
#include <QUrl>

#include "FuzzSupport.h"
#include "RRLauncherActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::TScratch& scratch = Fuzz::TScratch::Instance();
  scratch.Write("Starter/Launcher.ini", data, size);
  const QUrl url =
      RRLauncher::WebPage(QString::fromStdString((scratch.Path() / "Starter").string()));
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https"))
    std::abort();
  return 0;
}
