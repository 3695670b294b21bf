// Program entry of the planner: the batch commands without a window, or the global context, the
// main window and the event loop.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "KXEngine.h"
#include "KXGLContext.h"
#include "project/RRBatch.h"
#include "project/RRGlobal.h"
#include "project/RRProject.h"
#include "shared/RRConst.h"
#include "ui/RRApplication.h"
#include "ui/RRMainWindow.h"

namespace {

// Searches the raw arguments for an exact match, starting at 1 to skip the program name. It works
// before any Qt application object exists, which main needs to choose the kind it creates.
bool HasOption(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == name) return true;
  return false;
}

// Returns the code it was given, so callers can report and leave in one statement.
int Fail(const QString& text, int code) {
  std::fprintf(stderr, "Trassimo: %s\n", text.toLocal8Bit().constData());
  return code;
}

// --render, --parts-list and --help: headless, no window, errors on stderr.
int RunBatch(int argc, char** argv) {
  // The core application needs no window system, so these commands also run where there is no
  // display.
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(RRConst::ProductName);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QString("%1 (%2)\n\nOhne Optionen startet der Planer; ein Projekt als erstes Argument wird "
              "geöffnet.")
          .arg(RRConst::ProductName, RRConst::PublisherName));
  parser.addHelpOption();
  parser.addPositionalArgument("PROJEKT", "Projektdatei (.trp)");
  parser.addPositionalArgument("AUSGABE", "Bild (.png, .jpg, .bmp) oder Stückliste (.html, .csv)");
  QCommandLineOption render("render", "Zeichnet PROJEKT ohne Fenster in das Bild AUSGABE.");
  QCommandLineOption partsList("parts-list", "Schreibt die Stückliste von PROJEKT nach AUSGABE.");
  QCommandLineOption size("size", "Bildgröße (Standard 1280x720).", "BxH", "1280x720");
  QCommandLineOption camera("camera", "Zeichnet durch die Kamera dieses Namens.", "NAME");
  QCommandLineOption drawing("drawing", "Zeichnet als technische Zeichnung.");
  parser.addOptions({render, partsList, size, camera, drawing});
  // parse only reports errors and leaves the reaction to this code, so a wrong command line ends
  // with code 2.
  if (!parser.parse(QCoreApplication::arguments())) return Fail(parser.errorText(), 2);
  // Must come before the checks below, which would reject a lone --help for its lack of a command
  // and files.
  if (parser.isSet("help")) {
    QTextStream(stdout) << parser.helpText();
    return 0;
  }
  // Equal values mean that both commands were given or neither.
  if (parser.isSet(render) == parser.isSet(partsList))
    return Fail("Genau eine der Optionen --render oder --parts-list angeben.", 2);
  const QStringList arguments = parser.positionalArguments();
  if (arguments.size() != 2) return Fail("PROJEKT und AUSGABE angeben (siehe --help).", 2);

  TRRStartOptions options;
  options.StartCatalog = false;
  options.StartMedia = false;
  options.SaveSettingsOnExit = false;
  try {
    // Built inside the try, so a failed start is also reported on stderr and ends with code 1.
    TRRGlobal global(options);
    std::string error;
    int code = 0;
    if (parser.isSet(render)) {
      TRRRenderRequest request;
      request.Project = arguments[0].toStdString();
      request.Output = arguments[1].toStdString();
      const QStringList parts = parser.value(size).split('x');
      bool okWidth = false, okHeight = false;
      // For "1280x720" the parts are 1280 and 720. For "1280" there is only one part, both flags
      // stay false and the size is refused.
      if (parts.size() == 2) {
        request.Width = parts[0].toInt(&okWidth);
        request.Height = parts[1].toInt(&okHeight);
      }
      if (!okWidth || !okHeight) return Fail("--size erwartet BREITExHÖHE, etwa 1280x720.", 2);
      request.Camera = parser.value(camera).toStdString();
      request.Drawing = parser.isSet(drawing);
      code = RenderProjectToFile(request, error);
    } else {
      code = WritePartsListFile(arguments[0].toStdString(), arguments[1].toStdString(), error);
    }
    if (code != 0) return Fail(QString::fromStdString(error), code);
    return 0;
  } catch (const std::exception& error) {
    return Fail(QString::fromStdString(TRRGlobal::ErrorClassName(error) + ": " + error.what()), 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (HasOption(argc, argv, "--render") || HasOption(argc, argv, "--parts-list") ||
      HasOption(argc, argv, "--help") || HasOption(argc, argv, "-h"))
    return RunBatch(argc, argv);

  // Created outside the try, so it outlives the global context that points to it and still exists
  // in the catch block.
  TRRApplication application(argc, argv);
  try {
    TRRGlobal global;
    global.Platform = &application;
    int result = 0;
    {
      // The inner block destroys the window first, then the project, and both before the global
      // context whose GL context and engine the project was given.
      TRRProject project(global.GLContext.get(), global.Engine->RenderCore(),
                         &global.Engine->ResourceManager());
      TMainWindow window(project);
      // Qt has already removed the options it handles itself, so entry 1 is the first argument
      // left for the program.
      const QStringList arguments = QCoreApplication::arguments();
      if (arguments.size() > 1) window.StartArgument = arguments[1];
      window.show();
      result = application.exec();
    }
    // The platform stays set: the global context's end hands a downloaded installer to it.
    return result;
  } catch (const std::exception& error) {
    // The global context is already destroyed here, so the handler is called as a static function.
    TRRGlobal::HandleUnexpectedError(&error);
    return 1;
  }
}
