#include "gui/app_setup.h"

#include <QLibraryInfo>
#include <QTranslator>

#include "gui/app_icon.h"

namespace vantix::gui {

void prepareApplication(QApplication& app, UiLanguage& language) {
  QCoreApplication::setApplicationName(QStringLiteral("vantix-update"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VANTIX_VERSION));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));
  QApplication::setWindowIcon(applicationIcon());
  QApplication::setQuitOnLastWindowClosed(false);

  if (language.userDefaultUiLanguage() == kLangChinesePrc) {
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
