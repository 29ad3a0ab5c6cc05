// SPDX-License-Identifier: MIT
#include "gui/app_setup.h"

#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/app_icon.h"

namespace vantix::gui {
namespace {

// Answers the information options, creates the application object, then names it and gives it an
// icon and translations. answerInfoOptions needs no application and can run first;
// prepareApplication needs the one makeApplication returns. While that object is constructed,
// applicationMessages is Qt's message handler, and since a handler's signature has no room for the
// program's name, it reads the name from this variable.
const char* constructingProgram = nullptr;

/// Qt's messages while the application object is made: a platform that cannot start is a
/// fatal message, which becomes the program's one line and status 1; the platform plugins'
/// own warnings about it are left out. Other messages go out as Qt formats them.
void applicationMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QByteArray x11 = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (x11.isEmpty() && wayland.isEmpty()) {
      std::fprintf(stderr,
                   "%s: cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are "
                   "unset); vantix-update-cli works without one\n",
                   constructingProgram);
    } else {
      std::fprintf(stderr,
                   "%s: cannot open the window: no display could be reached (DISPLAY=%s, "
                   "WAYLAND_DISPLAY=%s); vantix-update-cli works without one\n",
                   constructingProgram, x11.constData(), wayland.constData());
    }
    // _Exit need not flush streams, so this comes first. The process has to end here because Qt
    // aborts once the handler of a fatal message returns.
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Matches by the first six characters, so qt.qpa.plugin is dropped too; fatal messages of these
  // categories were dealt with above.
  if (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) {
    return;
  }
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

std::optional<int> answerInfoOptions(int argc, char** argv, const char* program,
                                     const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      // Flushing here turns a failed write, as on a full disk, into status 1.
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", program, VANTIX_VERSION);
      return std::fflush(stdout) == 0 ? 0 : 1;
    }
  }
  return std::nullopt;
}

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv, const char* program) {
  constructingProgram = program;
  const QtMessageHandler previous = qInstallMessageHandler(applicationMessages);
  // QApplication keeps a reference to argc, so the caller's argc and argv must outlive the
  // returned object.
  auto app = std::make_unique<QApplication>(argc, argv);
  qInstallMessageHandler(previous);
  return app;
}

void prepareApplication(QApplication& app, UiLanguage& language) {
  QCoreApplication::setApplicationName(QStringLiteral("vantix-update"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VANTIX_VERSION));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QApplication::setWindowIcon(applicationIcon());
  QApplication::setQuitOnLastWindowClosed(false);

  if (language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc) {
    // installTranslator takes no ownership: a loaded translator lives until app, its parent, is
    // destroyed, and one that fails to load is freed at once, leaving the toolkit's texts
    // untranslated.
    auto* translator = new QTranslator(&app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
      QCoreApplication::installTranslator(translator);
    } else {
      delete translator;
    }
  }
}

}  // namespace vantix::gui
