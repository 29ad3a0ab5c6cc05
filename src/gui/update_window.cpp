// SPDX-License-Identifier: MIT
#include "gui/update_window.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/update_dialog.h"
#include "app/verify_version.h"
#include "gui/access_notice.h"
#include "gui/app_icon.h"
#include "gui/dialog_template.h"
#include "history/attempt_watch.h"

namespace vantix::gui {
namespace {

/// A text of the updater as the window shows it: UTF-8, line breaks as "\r\n" or "\n".
QString toDisplay(const std::string& text) {
  QString result = QString::fromStdString(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result;
}

QLabel* makeLabel(QWidget* parent, const char* text, Qt::Alignment alignment) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(alignment | Qt::AlignTop);
  return label;
}

/// The notice about a device this user may not open, in dialog units: below the
/// instructions' text, in the lower part of their area, which their few lines leave free.
struct DialogRect {
  int x, y, width, height;
};
constexpr DialogRect kAccessNoticeArea{7, 60, 237, 40};
/// The verified line: in the lower part of the instructions' area, which their few lines leave
/// free, its foot just above the receiver notice (which is always shown).
constexpr DialogRect kVerifiedArea{7, 76, 237, 28};
/// The status line: a row of its own under the button.
constexpr DialogRect kStatusArea{7, 159, 237, 10};

/// Room a title bar takes besides its text: the window's icon and buttons, and padding.
constexpr int kTitleBarExtraPx = 160;

/// A message box is as wide as its text needs, and window managers cut a longer title: the
/// box is made wide enough for its caption too.
void widenForCaption(QMessageBox& box) {
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(messageBoxWidthForCaption(box.windowTitle()), 0,
                                  QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
}

}  // namespace

int messageBoxWidthForCaption(const QString& caption) {
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  return QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarExtraPx;
}

namespace {

/// What the window remembers between runs, kept in window.ini in the user's configuration
/// folder for the program ($XDG_CONFIG_HOME/vantix-update/ on Linux, by default
/// ~/.config/vantix-update/).
QString windowSettingsFile() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
         QStringLiteral("/window.ini");
}

const QString kLastImageFolderKey = QStringLiteral("lastImageFolder");

}  // namespace

UpdateWindow::UpdateWindow(Clock& machineClock, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      WindowCore(machineClock, static_cast<UserInterface&>(*this),
                 static_cast<WorkerHandover::GuiThread&>(*this)),
      font_(makeDialogFont()) {
  setFont(font_);
  setWindowIcon(applicationIcon());
  // The file dialog starts in the folder the last image came from, in an earlier run too.
  lastFolder_ =
      QSettings(windowSettingsFile(), QSettings::IniFormat).value(kLastImageFolderKey).toString();
  QDialog::setWindowTitle(QString::fromUtf8(kTemplateCaption));
  setSizeGripEnabled(false);

  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);

  button_ = new QPushButton(QString::fromUtf8(kTemplateButtonText), this);
  // The dialog's default button: Enter presses it whenever it is enabled.
  button_->setAutoDefault(true);
  button_->setDefault(true);
  button_->setFocusPolicy(Qt::StrongFocus);

  doneLabel_ = makeLabel(this, kTemplateDoneText, Qt::AlignHCenter);
  instructions_ = makeLabel(this, kTemplateInstructionsText, Qt::AlignLeft);
  receiverNotice_ = makeLabel(this, kReceiverNoticeTemplate, Qt::AlignHCenter);
  accessNotice_ = makeLabel(this, "", Qt::AlignLeft);
  accessNotice_->hide();
  verified_ = makeLabel(this, "", Qt::AlignHCenter);
  verified_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
  verified_->hide();
  status_ = makeLabel(this, "", Qt::AlignHCenter);

  const DialogBaseUnits units = dialogBaseUnits(font_);
  for (const TemplateControl& item : kTemplateControls) {
    control(item.id)->setGeometry(fromDialogUnits(units, item.x, item.y, item.width, item.height));
  }
  accessNotice_->setGeometry(fromDialogUnits(units, kAccessNoticeArea.x, kAccessNoticeArea.y,
                                             kAccessNoticeArea.width, kAccessNoticeArea.height));
  verified_->setGeometry(fromDialogUnits(units, kVerifiedArea.x, kVerifiedArea.y,
                                         kVerifiedArea.width, kVerifiedArea.height));
  status_->setGeometry(
      fromDialogUnits(units, kStatusArea.x, kStatusArea.y, kStatusArea.width, kStatusArea.height));
  setFixedSize(dialogSize(units));

  connect(button_, &QPushButton::clicked, this, [this] { updateClicked(); });
}

UpdateWindow::~UpdateWindow() {
  handover().end();
  restoreCursor();
}

void UpdateWindow::start() {
  if (UpdateDialog* dialog = controller()) {
    dialog->beginDialog();
  }
  refreshAccessNotice();
  show();
}

void UpdateWindow::watchDeviceAccess(HidBus& bus, UiLanguage& language) {
  accessBus_ = &bus;
  accessLanguage_ = &language;
}

void UpdateWindow::refreshAccessNotice() {
  const QString notice = accessBus_ != nullptr && accessLanguage_ != nullptr
                             ? accessNotice(*accessBus_, *accessLanguage_)
                             : QString();
  accessNotice_->setText(notice);
  accessNotice_->setVisible(!notice.isEmpty());
}

int UpdateWindow::runDialog(UpdateDialog& dialog) {
  dialog.setDialogLoop(&handover());
  attach(dialog);
  start();
  if (!hasFinished()) {
    QEventLoop modal;
    connect(this, &UpdateWindow::dialogEnded, &modal, &QEventLoop::quit);
    modal.exec();
  }
  // The loop may also have been left because the application quits: a worker that still runs
  // gets its answers at once from now on, so that it ends when the dialog goes.
  if (!hasFinished()) {
    handover().end();
    hide();
  }
  dialog.setDialogLoop(nullptr);
  detach();
  return 0;
}

QWidget* UpdateWindow::control(ControlId id) const {
  switch (id) {
    case ControlId::Progress:
      return progress_;
    case ControlId::UpdateButton:
      return button_;
    case ControlId::DoneLabel:
      return doneLabel_;
    case ControlId::VerifiedLine:
      return verified_;
    case ControlId::Instructions:
      return instructions_;
    case ControlId::ReceiverNotice:
      return receiverNotice_;
    case ControlId::StatusLine:
      return status_;
  }
  return nullptr;
}

void UpdateWindow::wakeForCalls() {
  QMetaObject::invokeMethod(this, "serveWorkerCalls", Qt::QueuedConnection);
}

void UpdateWindow::wakeForTask() {
  QMetaObject::invokeMethod(this, "serveNextPostedTask", Qt::QueuedConnection);
}

void UpdateWindow::serveWorkerCalls() {
  runWorkerCalls();
}

void UpdateWindow::serveNextPostedTask() {
  runNextPostedTask();
}

void UpdateWindow::closeEvent(QCloseEvent* event) {
  // The window ends itself, once the close check lets it and no worker runs any more.
  event->ignore();
  requestClose();
}

void UpdateWindow::reject() {
  close();
}

void UpdateWindow::hideAfterEnd() {
  hide();
  restoreCursor();
}

void UpdateWindow::dialogFinished() {
  emit dialogEnded();
}

// The view. The hand-over calls these on the GUI thread only, and not after the dialog has
// ended.

void UpdateWindow::enableControl(ControlId id, bool enabled) {
  control(id)->setEnabled(enabled);
  // The only control that takes the focus gets it whenever it can be pressed: at first, and
  // after a file dialog or message box has taken it away.
  if (enabled && id == ControlId::UpdateButton) {
    button_->setFocus(Qt::OtherFocusReason);
  }
}

void UpdateWindow::showControl(ControlId id, bool visible) {
  control(id)->setVisible(visible);
}

void UpdateWindow::setControlText(ControlId id, const std::string& text) {
  if (id == ControlId::UpdateButton) {
    button_->setText(toDisplay(text));
  } else if (auto* label = qobject_cast<QLabel*>(control(id))) {
    label->setText(toDisplay(text));
  }
  if (id == ControlId::StatusLine) {
    // Its name says what the line is; a screen reader hears the line itself as its
    // description, and is told when it changes.
    status_->setAccessibleDescription(toDisplay(text));
    QAccessibleEvent changed(status_, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
  }
}

void UpdateWindow::setAccessibleName(ControlId id, const std::string& name) {
  control(id)->setAccessibleName(toDisplay(name));
}

void UpdateWindow::setWindowTitle(const std::string& text) {
  QDialog::setWindowTitle(toDisplay(text));
}

void UpdateWindow::setProgressRange(int minimum, int maximum) {
  const int value = progress_->value();
  progress_->setRange(minimum, std::max(minimum, maximum));
  progress_->setValue(clampProgress(value, progress_->minimum(), progress_->maximum()));
}

void UpdateWindow::setProgressPos(int position) {
  // The bar shows a position outside its range at the nearer end.
  const int shown = clampProgress(position, progress_->minimum(), progress_->maximum());
  if (shown == progress_->value()) {
    return;
  }
  progress_->setValue(shown);
  // Assistive technology hears each new position.
  QAccessibleValueChangeEvent changed(progress_, shown);
  QAccessible::updateAccessibility(&changed);
}

// Modal dialogs.

MessageBoxAnswer UpdateWindow::messageBox(const std::string& text, const std::string& caption,
                                          MessageBoxButtons buttons, DefaultButton defaultButton) {
  // A message of an update that has ended (its failure, say) comes once the stop question has
  // closed, not on top of it.
  closeStopQuestionIfOver();
  if (watch() != nullptr) {
    watch()->noteShown(text, buttons == MessageBoxButtons::OkCancel);
  }
  const MessageBoxAnswer answer =
      showMessageBox(toDisplay(text), toDisplay(caption), buttons, defaultButton);
  takeBackActivation();
  return answer;
}

MessageBoxAnswer UpdateWindow::askToStopUpdate(const std::string& text, const std::string& caption,
                                               const std::function<bool()>& updateOver) {
  if (updateOver()) {
    return MessageBoxAnswer::Cancel;
  }
  const MessageBoxAnswer answer =
      showMessageBox(toDisplay(text), toDisplay(caption), MessageBoxButtons::OkCancel,
                     DefaultButton::Cancel, &updateOver);
  takeBackActivation();
  return answer;
}

MessageBoxAnswer UpdateWindow::showMessageBox(const QString& text, const QString& caption,
                                              MessageBoxButtons buttons,
                                              DefaultButton defaultButton,
                                              const std::function<bool()>* closesWhen) {
  const bool okCancel = buttons == MessageBoxButtons::OkCancel;
  QMessageBox box(QMessageBox::NoIcon, caption, text,
                  okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, this);
  box.setTextFormat(Qt::PlainText);
  box.setFont(font_);
  // Enter never stops a flash (the close check) nor writes an older image or a reinstall:
  // Cancel is those questions' default.
  box.setDefaultButton(okCancel && defaultButton == DefaultButton::Cancel ? QMessageBox::Cancel
                                                                          : QMessageBox::Ok);
  // Closing the box answers as its last button does: Cancel, or OK when it is the only one.
  box.setEscapeButton(okCancel ? QMessageBox::Cancel : QMessageBox::Ok);
  widenForCaption(box);
  if (closesWhen != nullptr) {
    stopQuestion_ = &box;
    setStopQuestion(closesWhen);
  }
  const int result = box.exec();
  if (closesWhen != nullptr) {
    stopQuestion_ = nullptr;
    setStopQuestion(nullptr);
  }
  return result == QMessageBox::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
}

void UpdateWindow::closeStopQuestion() {
  if (stopQuestion_ != nullptr) {
    stopQuestion_->done(QMessageBox::Cancel);
  }
}

std::optional<std::string> UpdateWindow::openFileDialog(const FileDialogRequest& request) {
  std::optional<std::string> chosen;
  if (!imageToOpen_.empty()) {
    chosen = std::exchange(imageToOpen_, std::string());
  } else {
    chosen = showFileDialog(request);
  }
  if (chosen) {
    lastFolder_ = QFileInfo(QFile::decodeName(chosen->c_str())).absolutePath();
    QSettings(windowSettingsFile(), QSettings::IniFormat)
        .setValue(kLastImageFolderKey, lastFolder_);
  }
  takeBackActivation();
  return chosen;
}

void UpdateWindow::takeBackActivation() {
  // The window the modal dialog came from is the active one again, with the keyboard focus
  // where it was (the update button), whether or not the window manager hands it back.
  if (isVisible() && !hasEnded()) {
    activateWindow();
  }
}

std::optional<std::string> UpdateWindow::showFileDialog(const FileDialogRequest& request) {
  QFileDialog dialog(this);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The images first, then every file (an image saved under another name).
  QStringList filters = nameFiltersFrom(request.filters);
  if (UpdateDialog* logic = controller()) {
    filters.append(QString::fromStdString(allFilesText(logic->ports.language)) +
                   QStringLiteral(" (*)"));
  }
  dialog.setNameFilters(filters);
  // The folder of the last file chosen (one that is gone since does not count), else the one
  // the worker names.
  if (!lastFolder_.isEmpty() && QFileInfo(lastFolder_).isDir()) {
    dialog.setDirectory(lastFolder_);
  } else if (!request.initialDirectory.empty()) {
    dialog.setDirectory(QFile::decodeName(request.initialDirectory.c_str()));
  }
  if (dialog.exec() != QDialog::Accepted) {
    return std::nullopt;
  }
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty()) {
    return std::nullopt;
  }
  return QFile::encodeName(files.constFirst()).toStdString();
}

// The wait cursor.

void UpdateWindow::beginWaitCursor() {
  showWaitCursor();
}

void UpdateWindow::endWaitCursor() {
  restoreCursor();
}

void UpdateWindow::showWaitCursor() {
  if (waitCursorShown_) {
    return;
  }
  waitCursorShown_ = true;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The busy cursor covers work that keeps the GUI thread from its event loop (the probe).
  // When the loop runs again that work is over, whether or not anyone ended the cursor.
  QTimer::singleShot(0, this, &UpdateWindow::restoreCursor);
}

void UpdateWindow::restoreCursor() {
  if (!waitCursorShown_) {
    return;
  }
  waitCursorShown_ = false;
  QApplication::restoreOverrideCursor();
}

}  // namespace vantix::gui
