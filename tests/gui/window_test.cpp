// SPDX-License-Identifier: MIT
// The window driven as a user drives it: real widgets on Qt's offscreen platform, the
// updater's logic behind them, emulated devices on the emulated bus with a virtual clock. The
// modal dialogs the window opens (message boxes, the file dialog) are the real ones too: a
// filter on the application sees each one appear and answers it with a click.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <span>

#include "app/update_app.h"
#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "common/bytes.h"
#include "common/sha256.h"
#include "device/device_table.h"
#include "gui/dialog_template.h"
#include "gui/window_session.h"
#include "history/attempt_watch.h"
#include "platform/linux/locale_language.h"
#include "platform/portable/std_files.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "sim/scripted_model.h"
#include "sim/sim_bus.h"
#include "support/erased_rom_unit.h"
#include "support/late_answers_worker.h"
#include "support/virtual_clock.h"

using namespace vantix;

namespace {

using Bytes = std::vector<std::uint8_t>;

/// How long a whole emulated update may take in real time before the test gives up.
constexpr int kUpdateBoundMs = 30000;

class QuietDebug final : public DebugOutput {
 public:
  void write(std::string_view /*line*/) override {}
};

/// The user's locale, as the updater reads it afresh at every text.
void useLocale(const char* lang) {
  qunsetenv("LANGUAGE");
  qunsetenv("LC_ALL");
  qunsetenv("LC_MESSAGES");
  qputenv("LANG", lang);
}

/// One updater and its window on an emulated machine.
struct Rig {
  test::VirtualClock clock;
  sim::SimBus bus{clock};
  StdFileSystem files;
  QuietDebug debug;
  LocaleUiLanguage language;
  gui::WindowSession session{{bus, bus, clock, debug, language, files}};

  gui::UpdateWindow& window() { return session.window(); }
  UpdateDialog& dialog() { return session.dialog(); }
  QPushButton* button() { return window().updateButton(); }
  QProgressBar* progress() { return window().progressBar(); }
  QLabel* label(ControlId id) { return qobject_cast<QLabel*>(window().control(id)); }
  std::string plug(const sim::EmulatedDevice& device) {
    return bus.plug(device.vendorId, device.productId, device.model);
  }
  /// A default-family device that answers as a packet device until `chatters` is set, then
  /// answers every report with a frame the host passes over (0x04): an update that never ends
  /// by itself. Returns its path.
  std::string plugChatteringPacketDevice(const std::atomic<bool>& chatters) {
    auto packet = std::make_shared<sim::PacketDevice>();
    return bus.plug(MakerVendorId, 0x5750,
                    std::make_shared<sim::ScriptedModel>([packet, &chatters](
                                                             std::span<const std::uint8_t> report,
                                                             sim::DeviceEndpoint& endpoint) {
                      if (chatters) {
                        endpoint.sendInput(std::array<std::uint8_t, 5>{4, 0x00, 0x04, 0x00, 0x00});
                      } else {
                        packet->onOutputReport(report, endpoint);
                      }
                    }));
  }
};

/// The window of `rig` keeps its attempts in `file` while this lives, as the program's
/// history would.
struct HistoryWatch {
  HistoryWatch(Rig& rig, const std::string& file)
      : frontEnd(rig.window().handover(), rig.language),
        ports{rig.bus, rig.bus, rig.clock, rig.debug, rig.language, frontEnd, rig.files},
        watch("window", ports, history::Location{true, file, {}}) {
    rig.window().setAttemptWatch(&watch);
  }
  WindowFrontEnd frontEnd;
  const Ports ports;
  history::AttemptWatch watch;
};

/// A modal dialog as the user saw it.
struct SeenDialog {
  bool fileDialog = false;
  QString caption;
  QString text;
  QMessageBox::StandardButtons buttons;
  QStringList filters;
  QString directory;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* owner = nullptr;  ///< the window that owns it
  bool modal = false;
  QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
  int width = 0;  ///< once laid out, when it was answered
  const QObject* object = nullptr;
};

/// Answers the window's modal dialogs in the order they come, each with the next answer
/// given, once the dialog's own event loop runs.
class ModalAnswerer final : public QObject {
 public:
  using Answer = std::function<void(QWidget*)>;

  ModalAnswerer() { qApp->installEventFilter(this); }
  ~ModalAnswerer() override { qApp->removeEventFilter(this); }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

  ModalAnswerer& then(Answer answer) {
    answers_.push_back(std::move(answer));
    return *this;
  }
  bool allAnswered() const { return answers_.empty(); }
  const std::vector<SeenDialog>& seen() const { return seen_; }
  /// Dialogs that came when no answer was left (closed unanswered).
  int unexpected() const { return unexpected_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::Show) {
      return false;
    }
    auto* box = qobject_cast<QMessageBox*>(object);
    auto* files = qobject_cast<QFileDialog*>(object);
    if (box == nullptr && files == nullptr) {
      return false;
    }
    SeenDialog seen;
    seen.fileDialog = files != nullptr;
    auto* dialog = static_cast<QWidget*>(object);
    seen.caption = dialog->windowTitle();
    seen.owner = dialog->parentWidget();
    seen.modal = dialog->isModal();
    seen.object = dialog;
    if (box != nullptr) {
      seen.text = box->text();
      seen.buttons = box->standardButtons();
      seen.icon = box->icon();
      if (box->defaultButton() != nullptr) {
        seen.defaultButton = box->standardButton(box->defaultButton());
      }
    } else {
      seen.filters = files->nameFilters();
      seen.directory = files->directory().absolutePath();
    }
    seen_.push_back(seen);
    QMetaObject::invokeMethod(
        this, [this, target = QPointer<QWidget>(dialog)] { answer(target); }, Qt::QueuedConnection);
    return false;
  }

 private:
  void answer(const QPointer<QWidget>& dialog) {
    if (dialog == nullptr || !dialog->isVisible()) {
      return;
    }
    for (SeenDialog& seen : seen_) {
      if (seen.object == dialog.data()) {
        seen.width = dialog->width();
      }
    }
    if (answers_.empty()) {
      ++unexpected_;
      qobject_cast<QDialog*>(dialog.data())->reject();
      return;
    }
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    next(dialog);
  }

  std::deque<Answer> answers_;
  std::vector<SeenDialog> seen_;
  int unexpected_ = 0;
};

ModalAnswerer::Answer click(QMessageBox::StandardButton which) {
  return [which](QWidget* dialog) {
    auto* box = qobject_cast<QMessageBox*>(dialog);
    QVERIFY2(box != nullptr, "a message box was expected");
    QVERIFY(box->button(which) != nullptr);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
  };
}

/// Closes the dialog as its Cancel button or the Escape key does.
void cancelDialog(QWidget* dialog) {
  qobject_cast<QDialog*>(dialog)->reject();
}

/// Types the path into the file dialog's name field and clicks Open.
ModalAnswerer::Answer choose(const QString& path) {
  return [path](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    QVERIFY2(files != nullptr, "the file dialog was expected");
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(name != nullptr && buttons != nullptr);
    name->setText(path);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
  };
}

/// Where `label` draws its text: its wrapped text's rectangle under its alignment.
QRect textRect(const QLabel* label) {
  return label->fontMetrics()
      .boundingRect(label->contentsRect(), static_cast<int>(label->alignment()) | Qt::TextWordWrap,
                    label->text())
      .translated(label->pos());
}

/// The verified line shows its whole text where no other text of the window stands: its text
/// fits its place, and meets neither the instructions' text, nor the receiver notice, the done
/// label, the button or the bar.
bool verifiedLineStandsClear(Rig& rig) {
  const QLabel* line = rig.window().verifiedLabel();
  const QRect text = textRect(line);
  if (!line->geometry().contains(text)) {
    return false;
  }
  for (const ControlId other : {ControlId::ReceiverNotice, ControlId::DoneLabel}) {
    if (rig.label(other)->isVisible() && rig.label(other)->geometry().intersects(text)) {
      return false;
    }
  }
  return !textRect(rig.label(ControlId::Instructions)).intersects(text) &&
         !rig.button()->geometry().intersects(text) && !rig.progress()->geometry().intersects(text);
}

/// Runs the event loop until `done()` holds, at most `timeoutMs`. The loop sleeps in the event
/// dispatcher, so a worker's call to the window is served as soon as it is posted.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = kUpdateBoundMs) {
  if (done()) {
    return true;
  }
  QEventLoop loop;
  QTimer look;
  look.setInterval(2);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) {
      loop.quit();
    }
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  look.start();
  loop.exec();
  return done();
}

const QMessageBox::StandardButtons kOkCancel = QMessageBox::Ok | QMessageBox::Cancel;

using test::LateAnswers;
using test::lateAnswers;
using test::workerThatRunsUntilTheLinkCloses;

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir fixtures_;
  /// The user's configuration folder for the windows of this test program.
  QTemporaryDir config_;

  QString writeFixture(const QString& name, const Bytes& bytes) {
    QFile file(fixtures_.filePath(name));
    if (!file.open(QIODevice::WriteOnly)) {
      return {};
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return file.fileName();
  }

 private slots:
  void initTestCase() {
    QVERIFY(fixtures_.isValid());
    // What a window remembers between runs goes here, not to the user's own folder.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
  }

  void init() { useLocale("en_US.UTF-8"); }

  void templateThenStartUpTexts_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("instructions");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("done");
    QTest::newRow("English") << QByteArray("en_US.UTF-8") << "USB Update"
                             << "1. Plug the receiver in.\n\n2. Click the USB update button, then "
                                "choose the file to upgrade."
                             << "For the receiver of the Corvale 2.4g Controller only."
                             << "Firmware upgraded!";
    QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << "USB 升级"
                             << "1. 插入接收器 \n\n3. 点击 USB 升级按钮，选择固件文件升级。"
                             << "仅支持星枢 PC 版接收器"
                             << "升级成功。";
  }

  // The window as the template lays it out, its texts before and after initialisation.
  void templateThenStartUpTexts() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, button);
    QFETCH(QString, instructions);
    QFETCH(QString, notice);
    QFETCH(QString, done);
    useLocale(locale.constData());
    Rig rig;
    gui::UpdateWindow& window = rig.window();

    // The template: its texts, the controls at their places in dialog units, a fixed size
    // and a title bar with the close button only.
    QCOMPARE(window.windowTitle(), QStringLiteral("s"));
    QCOMPARE(rig.button()->text(), QStringLiteral("USB_Update"));
    QCOMPARE(rig.label(ControlId::Instructions)->text(), QStringLiteral("静态"));
    QCOMPARE(rig.label(ControlId::ReceiverNotice)->text(),
             QStringLiteral("仅支持星枢 PC 版接收器"));
    QCOMPARE(rig.label(ControlId::DoneLabel)->text(), QStringLiteral("Firmware upgraded!"));
    const gui::DialogBaseUnits units = gui::dialogBaseUnits(window.dialogFont());
    QVERIFY(units.x > 0 && units.y > 0);
    for (const gui::TemplateControl& item : gui::kTemplateControls) {
      QCOMPARE(window.control(item.id)->geometry(),
               QRect((item.x * units.x + 2) / 4, (item.y * units.y + 4) / 8,
                     (item.width * units.x + 2) / 4, (item.height * units.y + 4) / 8));
    }
    // The template's 251 by 162, with a row of 10 under the button for the status line.
    QCOMPARE(window.size(), QSize((251 * units.x + 2) / 4, (172 * units.y + 4) / 8));
    QCOMPARE(window.statusLabel()->geometry(),
             QRect((7 * units.x + 2) / 4, (159 * units.y + 4) / 8, (237 * units.x + 2) / 4,
                   (10 * units.y + 4) / 8));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.dialogFont().pointSizeF(), QApplication::font().pointSizeF());
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!window.windowIcon().isNull());
    QCOMPARE(rig.label(ControlId::Instructions)->alignment(), Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(rig.label(ControlId::ReceiverNotice)->alignment(), Qt::AlignHCenter | Qt::AlignTop);
    QCOMPARE(rig.label(ControlId::DoneLabel)->alignment(), Qt::AlignHCenter | Qt::AlignTop);

    // Initialisation without a device.
    rig.session.start();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("Vantix Update v2.12"));
    QCOMPARE(rig.button()->text(), button);
    QCOMPARE(rig.label(ControlId::Instructions)->text(), instructions);
    QCOMPARE(rig.label(ControlId::ReceiverNotice)->text(), notice);
    QCOMPARE(rig.label(ControlId::DoneLabel)->text(), done);
    QVERIFY(!rig.label(ControlId::DoneLabel)->isVisible());
    QVERIFY(rig.label(ControlId::Instructions)->isVisible());
    QVERIFY(!rig.button()->isEnabled());
    QCOMPARE(rig.progress()->minimum(), 0);
    QCOMPARE(rig.progress()->maximum(), 100);
    QCOMPARE(rig.progress()->value(), 0);

    // No device: closing ends the dialog at once, without a question.
    QSignalSpy ended(&window, &gui::UpdateWindow::dialogEnded);
    ModalAnswerer modal;
    QVERIFY(!window.close());
    QCOMPARE(ended.count(), 1);
    QVERIFY(!window.isVisible());
    QVERIFY(modal.seen().empty());
  }

  void fileFilters() {
    QCOMPARE(gui::nameFiltersFrom({{"File type(*.dat)", {"*.dat"}}}),
             QStringList{"File type(*.dat) (*.dat)"});
    QCOMPARE(gui::nameFiltersFrom(
                 {{"文件类型中显示的内容(*.dat)", {"*.dat"}}, {"Images", {"*.dat", "*.bin"}}}),
             (QStringList{"文件类型中显示的内容(*.dat) (*.dat)", "Images (*.dat *.bin)"}));
    QCOMPARE(gui::nameFiltersFrom({}), QStringList{});
  }

  // Calls of the port: the bar clamps as the platform's control does, calls from another
  // thread run on the GUI thread while the caller waits.
  void portCallsFromEveryThread() {
    Rig rig;
    UserInterface& port = rig.window().handover();
    port.setProgressPos(117);
    QCOMPARE(rig.progress()->value(), 100);
    port.setProgressPos(-4);
    QCOMPARE(rig.progress()->value(), 0);
    port.setProgressPos(42);
    QCOMPARE(rig.progress()->value(), 42);

    std::atomic<bool> returned{false};
    std::thread worker([&] {
      port.setProgressPos(250);
      port.setControlText(ControlId::Instructions, "from a worker\r\nsecond line");
      port.showControl(ControlId::DoneLabel, false);
      returned = true;
    });
    QVERIFY(waitUntil([&] { return returned.load(); }));
    worker.join();
    QCOMPARE(rig.progress()->value(), 100);
    QCOMPARE(rig.label(ControlId::Instructions)->text(),
             QStringLiteral("from a worker\nsecond line"));
    QVERIFY(rig.label(ControlId::DoneLabel)->isHidden());
  }

  // The busy cursor shows while the probe keeps the GUI thread, and is gone once the thread
  // is back in its event loop.
  void waitCursorDuringTheProbe() {
    Rig rig;
    auto rom = std::make_shared<sim::RomDevice>();
    std::atomic<int> reportsUnderBusyCursor{0};
    auto model = std::make_shared<sim::ScriptedModel>(
        [&](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
          if (QApplication::overrideCursor() != nullptr &&
              QApplication::overrideCursor()->shape() == Qt::WaitCursor) {
            ++reportsUnderBusyCursor;
          }
          rom->onOutputReport(report, endpoint);
        });
    rig.bus.plug(MakerVendorId, 0x3209, model);
    rig.session.start();
    QVERIFY(reportsUnderBusyCursor.load() > 0);
    QVERIFY(rig.button()->isEnabled());
    QVERIFY(waitUntil([&] { return QApplication::overrideCursor() == nullptr; }));
  }

  // The ROM-command update from the click to the success box.
  void statusLineAndAccessibleNames_data() {
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("noDevice");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("updating");
    QTest::addColumn<QString>("updated");
    QTest::addColumn<QString>("statusName");
    QTest::addColumn<QString>("progressName");
    QTest::addColumn<QString>("interrupted");
    QTest::newRow("English") << QByteArray("en_US.UTF-8") << "No device: plug it in"
                             << "Found: controller (ROM commands), version 1.10"
                             << "Updating — do not unplug the device"
                             << "Found: controller (ROM commands), version 1.12"
                             << "Device status"
                             << "Update progress"
                             << "Found: controller (ROM commands), update interrupted";
    QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << "没有设备：请插入设备"
                             << "已找到：手柄（ROM 命令），版本 1.10"
                             << "正在更新——请勿拔出设备"
                             << "已找到：手柄（ROM 命令），版本 1.12"
                             << "设备状态"
                             << "更新进度"
                             << "已找到：手柄（ROM 命令），更新已中断";
  }

  // The status line under the button through a whole update, in the user's language, and what
  // assistive technology reads of it and of the bar: their names, the line itself and the bar's
  // value. (The offscreen platform has no accessibility bridge, so the change events the window
  // sends reach no one here.)
  void statusLineAndAccessibleNames() {
    QFETCH(QByteArray, locale);
    QFETCH(QString, noDevice);
    QFETCH(QString, found);
    QFETCH(QString, updating);
    QFETCH(QString, updated);
    QFETCH(QString, statusName);
    QFETCH(QString, progressName);
    QFETCH(QString, interrupted);
    useLocale(locale.constData());
    Rig rig;
    QLabel* status = rig.window().statusLabel();
    rig.session.start();
    QCOMPARE(status->text(), noDevice);
    QVERIFY(status->isVisible());
    QVERIFY(!status->geometry().intersects(rig.button()->geometry()));

    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(status);
    QVERIFY(line != nullptr);
    QCOMPARE(line->text(QAccessible::Name), statusName);
    QCOMPARE(line->text(QAccessible::Description), noDevice);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(rig.progress());
    QVERIFY(bar != nullptr && bar->valueInterface() != nullptr);
    QCOMPARE(bar->text(QAccessible::Name), progressName);
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 0);

    rig.plug(*sim::makeEmulatedDevice("rom"));
    QVERIFY(waitUntil([&] { return status->text() == found; }));
    QCOMPARE(line->text(QAccessible::Description), found);

    const QString path = writeFixture(QStringLiteral("status.dat"),
                                      sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
    QString duringTransfer;
    int highest = 0;  // what the bar told as its value, at each change
    const QMetaObject::Connection watching = connect(
        rig.progress(), &QProgressBar::valueChanged, this,
        [&] { highest = std::max(highest, bar->valueInterface()->currentValue().toInt()); });
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Ok)).then([&](QWidget* dialog) {
      duringTransfer = status->text();
      click(QMessageBox::Ok)(dialog);
    });
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));
    QVERIFY(waitUntil([&] { return status->text() == updated; }));
    QCOMPARE(duringTransfer, updating);
    disconnect(watching);
    QCOMPARE(highest, 100);
    QCOMPARE(line->text(QAccessible::Description), updated);
    QCOMPARE(line->text(QAccessible::Name), statusName);
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 0);

    // Unplugged, and a device plugged in that an update was cut off from.
    rig.bus.unplug(rig.bus.paths().front());
    QVERIFY(waitUntil([&] { return status->text() == noDevice; }));
    rig.bus.plug(MakerVendorId, 0x3209, test::romUnitTellingErasedFirmware());
    QVERIFY(waitUntil([&] { return status->text() == interrupted; }));
    QCOMPARE(line->text(QAccessible::Description), interrupted);
    // The folder of this image is not for the next tests' file dialogs.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                  QStringLiteral("/window.ini"));
  }

  void romUpdate() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    rig.session.start();
    QVERIFY(!rig.button()->isEnabled());
    // Plugged in after start-up: the arrival's probe gives the button.
    rig.plug(device);
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));

    const Bytes image = sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40));
    const QString path = writeFixture(QStringLiteral("rom.dat"), image);
    QSignalSpy positions(rig.progress(), &QProgressBar::valueChanged);
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Ok)).then(click(QMessageBox::Ok));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(!rig.button()->isEnabled());
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));

    const auto& seen = modal.seen();
    QCOMPARE(seen.size(), 3u);
    QVERIFY(seen[0].fileDialog);
    QCOMPARE(seen[0].filters, (QStringList{QStringLiteral("File type(*.dat) (*.dat)"),
                                           QStringLiteral("All files (*)")}));
    QCOMPARE(seen[0].directory, QDir::currentPath());
    QCOMPARE(seen[1].caption, QStringLiteral("Vantix Update v2.12"));
    QCOMPARE(seen[1].text, QStringLiteral("New firmware 1.12 and current is 1.10\n"));
    QCOMPARE(seen[1].buttons, kOkCancel);
    QCOMPARE(seen[2].caption, QStringLiteral("Vantix Update v2.12"));
    QCOMPARE(seen[2].text, QStringLiteral("\n Firmware upgraded! \n"));
    QCOMPARE(seen[2].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(modal.unexpected(), 0);
    // The short success box is still wide enough for its caption.
    QVERIFY2(seen[2].width >= gui::messageBoxWidthForCaption(seen[2].caption),
             qPrintable(QString::number(seen[2].width)));
    for (const SeenDialog& dialog : seen) {
      QCOMPARE(dialog.owner, static_cast<QWidget*>(&rig.window()));
      QVERIFY(dialog.modal);
      QCOMPARE(dialog.icon, QMessageBox::NoIcon);
    }

    // The bar moved up to full (117 shows full), never past it, and went back to 0.
    QVERIFY(positions.count() > 40);
    int highest = 0;
    for (const QList<QVariant>& change : positions) {
      const int value = change.at(0).toInt();
      QVERIFY(value >= 0 && value <= 100);
      highest = std::max(highest, value);
    }
    QCOMPARE(highest, 100);
    QCOMPARE(rig.progress()->value(), 0);
    QVERIFY(rig.label(ControlId::DoneLabel)->isVisible());
    // Beside the fixed success text: the version the device tells when it is asked again.
    QCOMPARE(rig.label(ControlId::DoneLabel)->text(), QStringLiteral("Firmware upgraded!"));
    QVERIFY(waitUntil([&] { return rig.window().verifiedLabel()->isVisible(); }));
    QCOMPARE(rig.window().verifiedLabel()->text(), QStringLiteral("now 1.12, verified"));
    QVERIFY(verifiedLineStandsClear(rig));

    Bytes expected;
    for (std::uint32_t block = 0; block < 40; ++block) {
      const Bytes data = sim::romImageBlock(image, block, 8);
      expected.insert(expected.end(), data.begin(), data.end());
    }
    const Bytes held = device.received();
    QVERIFY(held.size() >= expected.size());
    QVERIFY(std::equal(expected.begin(), expected.end(), held.begin()));
  }

  // A device that keeps its old version after the update: no success box and no done label;
  // the failure box says that the device does not hold the image, and what to do.
  void aDeviceThatKeepsItsOldVersionIsNotShownAsUpdated() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    rig.plug(device);
    const std::string historyFile = fixtures_.filePath(QStringLiteral("stale.jsonl")).toStdString();
    HistoryWatch watch(rig, historyFile);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    sim::RomImageRecipe recipe;
    recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
    writeLe16(recipe.data, sim::kRomAppVersionOffset, 0x0110);
    const QString path = writeFixture(QStringLiteral("stale.dat"), sim::buildRomImage(recipe));
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Ok)).then(click(QMessageBox::Ok));
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    // The record is written once the dialog has handled the worker's end.
    QVERIFY(waitUntil([&] {
      return modal.allAnswered() && !rig.dialog().workerRunning() &&
             rig.dialog().workerEnds() == rig.dialog().workerStarts();
    }));
    QCoreApplication::processEvents();
    const QString shown = modal.seen().back().text;
    QVERIFY2(shown.startsWith(QStringLiteral(
                 "After the update the device reports version 1.10, not the image's 1.12")),
             qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("update it again.")), qPrintable(shown));
    for (const SeenDialog& seen : modal.seen()) {
      QVERIFY(seen.text != QStringLiteral("\n Firmware upgraded! \n"));
    }
    QVERIFY(!rig.label(ControlId::DoneLabel)->isVisible());
    QVERIFY(!rig.window().verifiedLabel()->isVisible());
    // The attempt's record says so too.
    std::vector<history::Record> records;
    history::Reader reader(historyFile);
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
    QCOMPARE(records.size(), 1u);
    QCOMPARE(records[0].outcome, std::string("failed"));
    QCOMPARE(records[0].reason, std::string("version_differs"));
  }

  // The keyboard: the button has the focus once it can be pressed, Enter presses it (on the
  // button or anywhere in the window) only while it is enabled, and after the file dialog is
  // cancelled the focus is back on it.
  void keyboardPath() {
    Rig rig;
    gui::UpdateWindow& window = rig.window();
    rig.session.start();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    ModalAnswerer modal;
    QTest::keyClick(&window, Qt::Key_Return);  // no device: nothing to press
    QVERIFY(!waitUntil([&] { return !modal.seen().empty(); }, 50));

    rig.plug(*sim::makeEmulatedDevice("rom"));  // after start-up, as the demo does
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
    QCOMPARE(window.focusWidget(), static_cast<QWidget*>(rig.button()));
    QVERIFY(rig.button()->hasFocus());

    modal.then(cancelDialog).then(cancelDialog);
    QTest::keyClick(rig.button(), Qt::Key_Return);
    QVERIFY(waitUntil([&] { return modal.seen().size() == 1 && !rig.dialog().workerRunning(); }));
    QVERIFY(modal.seen()[0].fileDialog);
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled() && rig.button()->hasFocus(); }));

    // Enter given to the window, not the button: the default button takes it.
    rig.button()->clearFocus();
    QTest::keyClick(&window, Qt::Key_Enter);
    QVERIFY(waitUntil([&] { return modal.seen().size() == 2 && !rig.dialog().workerRunning(); }));
    QVERIFY(modal.seen()[1].fileDialog);
    QVERIFY(waitUntil([&] { return rig.button()->hasFocus(); }));
    QCOMPARE(modal.unexpected(), 0);
  }

  // A device the updater serves that this user may not open: the window says so in its own
  // area, with the fix, whether it was there at start-up or is plugged in later; a device it
  // does not serve that may not be opened is none of its business.
  void permissionNotice() {
    Rig rig;
    QLabel* notice = rig.window().accessNoticeLabel();
    rig.bus.setOpenable(rig.bus.plug(MakerVendorId, 0x0001, std::make_shared<sim::ScriptedModel>()),
                        false);
    const std::string locked = rig.plug(*sim::makeEmulatedDevice("rom"));
    rig.bus.setOpenable(locked, false);
    rig.session.start();
    QVERIFY(notice->isVisible());
    QVERIFY2(notice->text().contains(QStringLiteral("may not open")) &&
                 notice->text().contains(QStringLiteral("70-vantix-update.rules")) &&
                 notice->text().contains(QStringLiteral("plug it in again")),
             qPrintable(notice->text()));
    QVERIFY(!rig.button()->isEnabled());
    // Within the window, clear of the button and the progress bar.
    QVERIFY(rig.window().rect().contains(notice->geometry()));
    QVERIFY(!notice->geometry().intersects(rig.button()->geometry()));
    QVERIFY(!notice->geometry().intersects(rig.progress()->geometry()));

    rig.bus.unplug(locked);
    QVERIFY(waitUntil([&] { return !notice->isVisible(); }));

    useLocale("zh_CN.UTF-8");
    const std::string later = rig.plug(*sim::makeEmulatedDevice("receiver"));
    rig.bus.setOpenable(later, false);
    QVERIFY(waitUntil([&] { return notice->isVisible(); }));
    QVERIFY2(notice->text().contains(QStringLiteral("无权打开")), qPrintable(notice->text()));

    // Once it may be opened (the rules installed, the device plugged in again), the notice
    // goes and the button comes.
    rig.bus.unplug(later);
    rig.plug(*sim::makeEmulatedDevice("rom"));
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
    QVERIFY(!notice->isVisible());
  }

  // The dialog font takes the desktop's size, and the layout grows with it in proportion.
  void fontFollowsTheDesktop() {
    const QFont desktop = QApplication::font();
    QFont larger = desktop;
    larger.setPointSizeF(desktop.pointSizeF() * 1.5);
    QApplication::setFont(larger);
    QSize largerSize;
    {
      Rig rig;
      QCOMPARE(rig.window().dialogFont().pointSizeF(), larger.pointSizeF());
      largerSize = rig.window().size();
      QCOMPARE(largerSize, gui::dialogSize(gui::dialogBaseUnits(rig.window().dialogFont())));
    }
    QApplication::setFont(desktop);
    Rig rig;
    QVERIFY(largerSize.width() > rig.window().width() * 5 / 4);
    QVERIFY(largerSize.height() > rig.window().height() * 5 / 4);
  }

  // Cancel in the confirmation: nothing is written and the button comes back.
  void cancelInTheConfirmation() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    rig.plug(device);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    const QString path = writeFixture(QStringLiteral("cancel.dat"),
                                      sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
    const std::size_t reportsBefore = rig.bus.hostReports().size();
    QSignalSpy positions(rig.progress(), &QProgressBar::valueChanged);
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Cancel));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
    QCOMPARE(modal.seen().size(), 2u);
    QCOMPARE(modal.unexpected(), 0);
    QCOMPARE(rig.bus.hostReports().size(), reportsBefore);
    QCOMPARE(positions.count(), 0);
    QVERIFY(!rig.label(ControlId::DoneLabel)->isVisible());
  }

  // The confirmation says under its fixed text how the image's version stands to the
  // device's, in the user's language; the jl controller's, which names the image's alone, gets
  // the device's too. An older image or the version the device has already is declined on
  // Enter: Cancel is the default button then, OK only for a newer image.
  void confirmationSaysHowTheVersionsStand_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<Bytes>("image");
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    sim::RomImageRecipe older = sim::RomImageRecipe::forLayout(8, 40);
    older.version = 0x0105;
    sim::RomImageRecipe same = older;
    same.version = 0x0110;
    const Bytes newer = sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40));
    sim::JlImageRecipe jl;
    jl.payload = sim::patternPayload(3000, 2);
    const QByteArray en("en_US.UTF-8");
    const QByteArray zh("zh_CN.UTF-8");
    QTest::newRow("older") << QStringLiteral("rom") << sim::buildRomImage(older) << en
                           << QStringLiteral(
                                  "New firmware 1.05 and current is 1.10\n\nNote: this image is "
                                  "older than the device's firmware.\n")
                           << QMessageBox::Cancel;
    QTest::newRow("older zh")
        << QStringLiteral("rom") << sim::buildRomImage(older) << zh
        << QStringLiteral("升级新固件 1.05 当前版本为 1.10\n\n注意：此映像比设备的固件旧。\n")
        << QMessageBox::Cancel;
    QTest::newRow("same") << QStringLiteral("rom") << sim::buildRomImage(same) << en
                          << QStringLiteral(
                                 "New firmware 1.10 and current is 1.10\n\nNote: this image is the "
                                 "version the device has already.\n")
                          << QMessageBox::Cancel;
    QTest::newRow("same zh")
        << QStringLiteral("rom") << sim::buildRomImage(same) << zh
        << QStringLiteral("升级新固件 1.10 当前版本为 1.10\n\n注意：此映像是设备已有的版本。\n")
        << QMessageBox::Cancel;
    QTest::newRow("newer") << QStringLiteral("rom") << newer << en
                           << QStringLiteral("New firmware 1.12 and current is 1.10\n")
                           << QMessageBox::Ok;
    QTest::newRow("newer zh") << QStringLiteral("rom") << newer << zh
                              << QStringLiteral("升级新固件 1.12 当前版本为 1.10\n")
                              << QMessageBox::Ok;
    QTest::newRow("jl") << QStringLiteral("jl") << sim::buildJlImage(jl) << en
                        << QStringLiteral("The device's firmware is 2.72.\n") << QMessageBox::Ok;
  }
  void confirmationSaysHowTheVersionsStand() {
    QFETCH(QString, model);
    QFETCH(Bytes, image);
    QFETCH(QByteArray, locale);
    QFETCH(QString, text);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    useLocale(locale.constData());
    Rig rig;
    auto device = *sim::makeEmulatedDevice(model.toStdString());
    rig.plug(device);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    const QString path = writeFixture(QStringLiteral("versions.dat"), image);
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Cancel));
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));
    QCOMPARE(modal.seen().size(), 2u);
    // The whole text: the question as it always was, then our note.
    QVERIFY2(modal.seen()[1].text.endsWith(text), qPrintable(modal.seen()[1].text));
    QCOMPARE(modal.seen()[1].buttons, kOkCancel);
    QCOMPARE(modal.seen()[1].defaultButton, defaultButton);
  }

  // The window checks the chosen file as the command line does before it asks: an image of
  // another family is invalid for the device, nothing is sent, and the button is back.
  void aFileForAnotherFamilyIsInvalidBeforeAnyQuestion() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    rig.plug(device);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    sim::JlImageRecipe jl;
    jl.payload = sim::patternPayload(3000, 2);
    const QString path = writeFixture(QStringLiteral("jl.dat"), sim::buildJlImage(jl));
    const std::size_t reportsBefore = rig.bus.hostReports().size();
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Ok));
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));
    QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
    QCOMPARE(modal.seen().size(), 2u);
    QCOMPARE(modal.seen()[1].text, QStringLiteral("Invalid firmware file!"));
    QCOMPARE(modal.seen()[1].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(modal.unexpected(), 0);
    QCOMPARE(rig.bus.hostReports().size(), reportsBefore);
  }

  // The file dialog opens in the folder of the last file chosen; a file given to the program
  // (its command line, the desktop) is the next click's image without the dialog.
  void fileDialogRemembersItsFolderAndAGivenFileSkipsIt() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    rig.plug(device);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    QVERIFY(QDir(fixtures_.path()).mkpath(QStringLiteral("images")));
    const QString path = writeFixture(QStringLiteral("images/rom.dat"),
                                      sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Cancel));
    modal.then(cancelDialog);
    modal.then(click(QMessageBox::Cancel));
    const auto clickAndSettle = [&] {
      QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
      QTest::mouseClick(rig.button(), Qt::LeftButton);
      QVERIFY(waitUntil([&] { return !rig.dialog().workerRunning(); }));
    };
    clickAndSettle();
    clickAndSettle();
    rig.window().openImageNext(QFile::encodeName(path).toStdString());
    clickAndSettle();
    QVERIFY(waitUntil([&] { return modal.allAnswered(); }));
    const auto& seen = modal.seen();
    QCOMPARE(seen.size(), 4u);
    QVERIFY(seen[2].fileDialog);
    QCOMPARE(seen[2].directory, QFileInfo(path).absolutePath());
    QVERIFY(!seen[3].fileDialog);
    QVERIFY2(seen[3].text.startsWith(QStringLiteral("New firmware 1.12")),
             qPrintable(seen[3].text));
    QCOMPARE(modal.unexpected(), 0);
  }

  // The folder of the last image chosen outlives the window: the next window's file dialog
  // starts there, and once the folder is gone, where a window without a past starts.
  void fileDialogRemembersItsFolderBetweenRuns() {
    // Start without a past: earlier tests of this program may have left a folder remembered.
    QVERIFY(QDir(config_.path()).removeRecursively());
    QVERIFY(QDir().mkpath(config_.path()));
    QVERIFY(QDir(fixtures_.path()).mkpath(QStringLiteral("kept")));
    const QString path = writeFixture(QStringLiteral("kept/rom.dat"),
                                      sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
    // A window of its own that is clicked `clicks` times, its dialogs answered with `answers`.
    const auto openFileDialogs = [](int clicks, std::vector<ModalAnswerer::Answer> answers) {
      Rig rig;
      auto device = *sim::makeEmulatedDevice("rom");
      rig.plug(device);
      rig.session.start();
      ModalAnswerer modal;
      for (auto& answer : answers) {
        modal.then(std::move(answer));
      }
      for (int i = 0; i < clicks; ++i) {
        [&] {
          QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
          QTest::mouseClick(rig.button(), Qt::LeftButton);
          QVERIFY(waitUntil([&] { return !rig.dialog().workerRunning(); }));
        }();
      }
      [&] { QVERIFY(waitUntil([&] { return modal.allAnswered(); })); }();
      return modal.seen();
    };
    // A window without a past: a dialog closed, then the image chosen (and its question
    // cancelled).
    const auto first = openFileDialogs(2, {cancelDialog, choose(path), click(QMessageBox::Cancel)});
    QCOMPARE(first.size(), 3u);
    const QString start = first[0].directory;
    QVERIFY(start != QFileInfo(path).absolutePath());
    const auto second = openFileDialogs(1, {cancelDialog});
    QCOMPARE(second.size(), 1u);
    QCOMPARE(second[0].directory, QFileInfo(path).absolutePath());
    QVERIFY(QDir(QFileInfo(path).absolutePath()).removeRecursively());
    const auto third = openFileDialogs(1, {cancelDialog});
    QCOMPARE(third.size(), 1u);
    QCOMPARE(third[0].directory, start);
  }

  // The window keeps a record of each attempt: a file dialog closed without a file is none, a
  // cancelled confirmation and an update are one each, with what the user saw.
  void historyOfTheAttempts() {
    Rig rig;
    auto device = *sim::makeEmulatedDevice("rom");
    const std::string devicePath = rig.plug(device);
    const std::string historyFile =
        fixtures_.filePath(QStringLiteral("history.jsonl")).toStdString();
    HistoryWatch watch(rig, historyFile);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    const Bytes image = sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40));
    const QString path = writeFixture(QStringLiteral("history.dat"), image);

    ModalAnswerer modal;
    modal.then(cancelDialog)
        .then(choose(path))
        .then(click(QMessageBox::Cancel))
        .then(choose(path))
        .then(click(QMessageBox::Ok))
        .then(click(QMessageBox::Ok));
    for (int click = 0; click < 3; ++click) {
      QVERIFY(waitUntil([&] { return rig.button()->isEnabled(); }));
      QTest::mouseClick(rig.button(), Qt::LeftButton);
      QVERIFY(waitUntil([&] { return !rig.dialog().workerRunning(); }));
    }
    // The record is written once the dialog has handled the end of the last worker.
    QVERIFY(waitUntil([&] {
      return modal.allAnswered() && rig.button()->isEnabled() && !rig.dialog().workerRunning() &&
             rig.dialog().workerEnds() == rig.dialog().workerStarts();
    }));
    QCoreApplication::processEvents();

    std::vector<history::Record> records;
    history::Reader reader(historyFile);
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
    QCOMPARE(reader.skipped(), 0u);
    QCOMPARE(records.size(), 2u);
    QCOMPARE(records[0].outcome, std::string("cancelled"));
    QCOMPARE(records[0].imageFile, std::string("history.dat"));
    QCOMPARE(records[0].message, std::string());
    const history::Record& done = records[1];
    QCOMPARE(done.frontEnd, std::string("window"));
    QCOMPARE(done.outcome, std::string("succeeded"));
    QCOMPARE(done.reason, std::string("none"));
    QCOMPARE(done.message, std::string("Firmware upgraded!"));
    QCOMPARE(done.path, devicePath);
    QCOMPARE(done.vendor + ":" + done.product, std::string("1209:3209"));
    QCOMPARE(done.kind, std::string("rom_controller"));
    QCOMPARE(done.versionBefore, std::string("1.10"));
    QCOMPARE(done.imageFile, std::string("history.dat"));
    QCOMPARE(done.imageSize, std::uint64_t{image.size()});
    QCOMPARE(done.imageVersion, std::string("1.12"));
    Sha256 hash;
    hash.update(image);
    QCOMPARE(done.imageSha256, hash.finishHex());
    QVERIFY(done.startedAt <= done.endedAt);
  }

  // A receiver: the start request sends it away, it comes back as a jl device, and the jl
  // update starts by itself with the image chosen for the receiver.
  void receiverThenJlUpdate() {
    useLocale("zh_CN.UTF-8");
    Rig rig;
    auto device = *sim::makeEmulatedDevice("receiver");
    rig.plug(device);
    // The attempt goes on while the device restarts: one record, of the device as chosen.
    const std::string historyFile =
        fixtures_.filePath(QStringLiteral("receiver.jsonl")).toStdString();
    HistoryWatch watch(rig, historyFile);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    QCOMPARE(rig.dialog().state.fam3109, 1u);

    sim::JlImageRecipe recipe;
    recipe.version = 0x0112;
    recipe.eraseAddress = 0x08014000;
    recipe.pid = 0x3013;
    recipe.payload = sim::patternPayload(0x6000, 5);
    recipe = sim::keepingItsVersion(recipe);
    const QString path = writeFixture(QStringLiteral("receiver.dat"), sim::buildJlImage(recipe));
    QSignalSpy positions(rig.progress(), &QProgressBar::valueChanged);
    ModalAnswerer modal;
    modal.then(choose(path)).then(click(QMessageBox::Ok)).then(click(QMessageBox::Ok));

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));

    const Bytes held = device.received();
    QVERIFY(held.size() >= recipe.payload.size());
    QVERIFY(std::equal(recipe.payload.begin(), recipe.payload.end(), held.begin()));

    const auto& seen = modal.seen();
    QCOMPARE(seen.size(), 3u);
    QCOMPARE(seen[0].filters, (QStringList{QStringLiteral("文件类型中显示的内容(*.dat) (*.dat)"),
                                           QStringLiteral("所有文件 (*)")}));
    QCOMPARE(seen[1].buttons, kOkCancel);
    QVERIFY2(seen[2].text.contains(QStringLiteral("升级成功。")), qPrintable(seen[2].text));
    QCOMPARE(modal.unexpected(), 0);
    int highest = 0;
    for (const QList<QVariant>& change : positions) {
      highest = std::max(highest, change.at(0).toInt());
    }
    QVERIFY2(positions.count() > 10 && highest >= 90, qPrintable(QString::number(highest)));
    QVERIFY(rig.label(ControlId::DoneLabel)->isVisible());
    QCOMPARE(rig.window().windowTitle(), QStringLiteral("Vantix Update v2.12"));
    // The receiver came back as the controller, which tells the image's version.
    QVERIFY(waitUntil([&] { return rig.window().verifiedLabel()->isVisible(); }));
    QCOMPARE(rig.window().verifiedLabel()->text(), QStringLiteral("现为 2.74，已验证"));
    QVERIFY(verifiedLineStandsClear(rig));

    std::vector<history::Record> records;
    history::Reader reader(historyFile);
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
    QCOMPARE(records.size(), 1u);
    QCOMPARE(records[0].outcome, std::string("succeeded"));
    QCOMPARE(records[0].kind, std::string("receiver"));
    QCOMPARE(records[0].imageVersion, std::string("2.74"));
  }

  // The close check during a packet update whose device only chatters (a frame the host
  // passes over, for every report): Cancel keeps the window and the update, OK stops the
  // update and ends the dialog. Cancel is the question's default button.
  void closeCheckDuringAPacketUpdate() {
    Rig rig;
    std::atomic<bool> chatters{false};
    rig.plugChatteringPacketDevice(chatters);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    chatters = true;

    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(rig.dialog().workerRunning());
    gui::UpdateWindow& window = rig.window();
    QSignalSpy ended(&window, &gui::UpdateWindow::dialogEnded);
    ModalAnswerer modal;

    // Escape asks to close, as the close button does.
    modal.then(click(QMessageBox::Cancel));
    QTest::keyClick(&window, Qt::Key_Escape);
    QCOMPARE(modal.seen().size(), 1u);
    QCOMPARE(modal.seen()[0].caption, QStringLiteral("warning"));
    QCOMPARE(modal.seen()[0].text,
             QStringLiteral("\n   The new firmware is updating,and it is turned off   \n"));
    QCOMPARE(modal.seen()[0].buttons, kOkCancel);
    QCOMPARE(modal.seen()[0].defaultButton, QMessageBox::Cancel);
    QVERIFY(window.isVisible());
    QVERIFY(!window.hasEnded());
    QVERIFY(rig.dialog().workerRunning());
    QCOMPARE(rig.dialog().state.idleFlag.load(), 0u);

    modal.then(click(QMessageBox::Ok));
    QVERIFY(!window.close());
    QCOMPARE(modal.seen().size(), 2u);
    QVERIFY(window.hasEnded());
    QVERIFY(!window.isVisible());
    QVERIFY(ended.count() == 1 || ended.wait(kUpdateBoundMs));
    QVERIFY(!rig.dialog().workerRunning());
    QCOMPARE(rig.dialog().state.idleFlag.load(), 1u);
    QCOMPARE(modal.unexpected(), 0);
  }

  // The stop question closes by itself when the update ends while it is open: the device
  // leaves under the question, the update's own failure message follows once the question
  // has closed, and the window stays for it.
  void stopQuestionClosesItselfWhenTheUpdateEnds() {
    Rig rig;
    std::atomic<bool> chatters{false};
    const std::string path = rig.plugChatteringPacketDevice(chatters);
    rig.session.start();
    QVERIFY(rig.button()->isEnabled());
    chatters = true;
    QTest::mouseClick(rig.button(), Qt::LeftButton);
    QVERIFY(rig.dialog().workerRunning());
    gui::UpdateWindow& window = rig.window();

    ModalAnswerer modal;
    QPointer<QWidget> question;
    bool questionOpenAtFailure = true;
    modal
        .then([&](QWidget* dialog) {
          question = dialog;
          rig.bus.unplug(path);  // instead of an answer
        })
        .then([&](QWidget* dialog) {
          questionOpenAtFailure = question != nullptr && question->isVisible();
          click(QMessageBox::Ok)(dialog);
        });
    // A question left open would keep close() from returning: it is closed after the bound.
    bool questionLeftOpen = false;
    QTimer::singleShot(kUpdateBoundMs, &window, [&] {
      if (question != nullptr && question->isVisible()) {
        questionLeftOpen = true;
        cancelDialog(question);
      }
    });
    QVERIFY(!window.close());
    QVERIFY(!questionLeftOpen);
    QVERIFY(waitUntil([&] { return modal.allAnswered() && !rig.dialog().workerRunning(); }));

    QCOMPARE(modal.seen().size(), 2u);
    QCOMPARE(modal.seen()[0].caption, QStringLiteral("warning"));
    QCOMPARE(modal.seen()[1].text, QStringLiteral("Firmware update failure\n"));
    QVERIFY(!questionOpenAtFailure);
    QCOMPARE(modal.unexpected(), 0);
    QVERIFY(window.isVisible());
    QVERIFY(!window.hasEnded());
    QCOMPARE(rig.dialog().outcome(), UpdateOutcome::failed(FailureReason::DeviceLeft));
  }

  // The program's road: the application object shows the dialog through the window. The
  // dialog ends while a worker that does not obey the stop request still runs: the link
  // closes under it, its later calls return at once without showing anything, and the modal
  // run returns once the worker is gone.
  void dialogEndsWhileAWorkerStillRuns() {
    test::VirtualClock clock;
    sim::SimBus bus{clock};
    StdFileSystem files;
    QuietDebug debug;
    LocaleUiLanguage language;
    gui::UpdateWindow window(clock);
    WorkerHandover& handover = window.handover();
    WindowFrontEnd frontEnd(handover, language);
    Ports ports{bus, bus, handover.dialogClock(), debug, language, frontEnd, files};
    bus.plug(MakerVendorId, 0x3209, std::make_shared<sim::ScriptedModel>());  // silent
    QSignalSpy ended(&window, &gui::UpdateWindow::dialogEnded);
    ModalAnswerer modal;
    modal.then(click(QMessageBox::Ok));

    bool workerStarted = false;
    QTimer::singleShot(0, &window, [&] {
      QVERIFY(window.isVisible());
      QCOMPARE(window.windowTitle(), QStringLiteral("Vantix Update v2.12"));
      UpdateDialog& dialog = *window.controller();
      dialog.startWorker(workerThatRunsUntilTheLinkCloses);
      workerStarted = dialog.workerRunning();
      QVERIFY(waitUntil([&] { return window.progressBar()->value() > 0; }));  // calls get through
      QVERIFY(!window.close());
    });
    UpdaterApp updater(ports);
    QCOMPARE(updater.run(window), 0);

    QVERIFY(workerStarted);
    QCOMPARE(ended.count(), 1);
    QVERIFY(window.hasFinished());
    QVERIFY(!window.isVisible());
    QVERIFY(window.controller() == nullptr);
    QCOMPARE(lateAnswers.offerConfirmed.load(), 0);
    QCOMPARE(lateAnswers.noticeTold.load(), 1);
    QCOMPARE(lateAnswers.fileChosen.load(), 0);
    QCOMPARE(modal.seen().size(), 1u);  // only the close question
    QVERIFY(window.progressBar()->value() != 33);
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
