// SPDX-License-Identifier: MIT
#include "cli/cli_texts.h"

#include <array>
#include <cstdint>

#include "app/status_line.h"
#include "cli/json_failure.h"
#include "common/format.h"
#include "common/printable_text.h"

namespace vantix::cli {
namespace {

// Keeps the command line's wording in Chinese and English in one table and turns an id with its
// arguments into a finished line. cliText() finds the entry, picks the language through
// chineseTexts() and replaces %1 to %9 by the arguments; sayLine() builds on it and adds the
// newline, the flush and, for stderr, a hand-over to json_failure. Nothing is kept between calls:
// the table is constant and the language is asked anew for each text found.
struct Entry {
  // The key cliText() compares. The place in the table means nothing, so entries may stand in any
  // order. Two entries with the same id would still build: the search runs on after a match, and
  // the later one is used.
  CliText id;
  // Both wordings get the same arguments in the same order, so a number has to mean the same thing
  // in each, wherever it stands in the sentence. In ImagesTie the Chinese text names the device,
  // %4, before the version, %3, and the English one does it the other way round.
  const char* chinese;
  const char* english;
};

// The element type and the count are deduced from the initialisers, so a new entry needs no size
// changed. A CliText without an entry still builds and comes out as an empty text. The wordings
// written out here have no final newline, as sayLine() adds one; ContinuePrompt ends in a space,
// which suits a caller that prints cliText()'s result itself and leaves the cursor on the line.
// Some are fragments, such as HistoryUnchecked, whose English form brings its own leading space.
constexpr std::array kEntries{
    Entry{CliText::NoDevice, "未找到设备。", "No device found."},
    Entry{CliText::NotReady, "设备 %1 尚未准备好更新。",
          "The device %1 is not ready for an update."},
    Entry{CliText::CouldNotOpen, "无法打开设备 %1。", "The device %1 could not be opened."},
    Entry{
        CliText::AccessHint,
        "设备已连接在 %1，但当前用户无权打开它。请安装 udev 规则（70-vantix-update.rules，"
        "随程序安装到 udev 的规则目录），运行 'udevadm control --reload'，然后拔下设备再重新插入。",
        "A device is connected at %1, but this user may not open it. Install the udev rules "
        "(70-vantix-update.rules, installed with the program into udev's rules directory), run "
        "'udevadm control --reload', then unplug the device and plug it in again."},
    Entry{CliText::TimedOut, "等待设备 %1 秒后超时。",
          "Timed out after %1 s waiting for the device."},
    Entry{CliText::DeviceLeft, "设备 %1 在更新过程中离开了。",
          "The device %1 left during the update."},
    Entry{CliText::EndedWithoutSuccess, "设备 %1 的更新未成功结束，设备没有给出原因。",
          "The update of the device %1 ended without success; the device gave no reason."},
    Entry{CliText::ContinuePrompt, "是否继续？[是/y/N] ", "Continue? [y/N] "},
    Entry{CliText::NoSuchFile, "无法读取 %1：文件不存在", "Cannot read %1: no such file"},
    Entry{CliText::NotRegular, "无法读取 %1：不是普通文件", "Cannot read %1: not a regular file"},
    Entry{CliText::Unreadable, "无法读取 %1：%2", "Cannot read %1: %2"},
    Entry{CliText::TooShort, "无法读取 %1：只有 %2 字节，不足以容纳映像头",
          "Cannot read %1: %2 bytes, too short for an image header"},
    Entry{CliText::WrongFamily, "%1 不是设备 %2 所属系列的固件映像，未向设备发送任何内容。",
          "%1 is not an image for the family of the device %2; nothing was sent to the device."},
    Entry{CliText::InvalidImage, "%1 不是有效的固件映像（设备 %2），未向设备发送任何内容。",
          "%1 is not a valid firmware image for the device %2; nothing was sent to the device."},
    Entry{CliText::ImageTooLarge, "%1 太大，设备 %2 容纳不下，未向设备发送任何内容。",
          "%1 is larger than the device %2 can hold; nothing was sent to the device."},
    Entry{CliText::VersionUnknown, "设备当前的固件版本未知。",
          "The device's current firmware version is unknown."},
    Entry{
        CliText::RefusedOlder, "已拒绝：映像版本 %1 比设备的版本 %2 旧（--allow-older 允许降级）。",
        "Refused: the image's version %1 is older than the device's %2 (--allow-older allows it)."},
    Entry{CliText::RefusedSame, "已拒绝：设备已是版本 %1（--allow-reinstall 允许重新安装）。",
          "Refused: the device has version %1 already (--allow-reinstall installs it again)."},
    Entry{CliText::RefusedUnknown,
          "已拒绝：设备当前的固件版本未知，映像可能更旧（--allow-older 允许更新）。",
          "Refused: the device's firmware version is unknown, so the image may be older "
          "(--allow-older allows it)."},
    Entry{CliText::CancelledBeforeTransfer, "已取消：传输尚未开始，未向设备写入任何内容。",
          "Cancelled before the transfer started: nothing was written to the device."},
    Entry{CliText::InterruptWarning,
          "正在传输固件：现在停止会使设备没有可用的固件。再按一次 Ctrl-C 将停止。",
          "The transfer is running: stopping now leaves the device without working firmware. "
          "Press Ctrl-C again to stop anyway."},
    Entry{CliText::Stopped, kStoppedTouchedChinese, kStoppedTouchedEnglish},
    Entry{CliText::InterruptWarningChecking,
          "固件已完整发送，正在检查设备。再按一次 Ctrl-C 将停止检查，更新将得不到确认。",
          "The whole image has been sent and the device is being checked. Press Ctrl-C again "
          "to stop the check; the update is then left unconfirmed."},
    Entry{CliText::InterruptWarningUntouched,
          "更新已开始，设备上尚未擦除任何内容。再按一次 Ctrl-C 将停止。",
          "The update has started; nothing has been erased on the device yet. Press Ctrl-C "
          "again to stop."},
    Entry{CliText::NotSuspended,
          "传输期间 Ctrl-Z 不会暂停更新：设备会一直等待下一块数据，直到放弃。更新继续进行。",
          "Ctrl-Z does not suspend the update while the transfer runs: the device would wait "
          "for its next block until it gave up. The update goes on."},
    Entry{CliText::StoppedUntouched, kStoppedUntouchedChinese, kStoppedUntouchedEnglish},
    Entry{CliText::UnknownCommand, "未知命令 '%1'。", "Unknown command '%1'."},
    Entry{CliText::UnknownOption, "未知选项 '%1'。", "Unknown option '%1'."},
    Entry{CliText::DidYouMean, "您是指 '%1' 吗？", "Did you mean '%1'?"},
    Entry{CliText::CommandRequired, "需要一个命令：list、info 或 update。",
          "A command is required: list, info or update."},
    Entry{CliText::SeeHelp, "运行 'vantix-update-cli --help' 查看帮助。",
          "Run 'vantix-update-cli --help' for help."},
    Entry{CliText::TimeoutRange, "应为 1 到 86400 之间的整数秒",
          "a whole number of seconds from 1 to 86400"},
    Entry{CliText::UnknownModel, "未知的设备模型：%1（已知的模型：%2）",
          "Unknown device model: %1 (known models: %2)"},
    Entry{CliText::VersionIs, "版本 %1", "version %1"},
    Entry{CliText::VersionNotKnown, "版本未知", "version unknown"},
    Entry{CliText::Ready, "可以更新", "ready"},
    Entry{CliText::NotReadyShort, "未就绪", "not ready"},
    Entry{CliText::NotAsked, "未询问", "not asked"},
    Entry{CliText::UpdateInterrupted, kUpdateInterruptedChinese, kUpdateInterruptedEnglish},
    Entry{CliText::AtPort, "USB 端口 %1", "USB port %1"},
    Entry{CliText::LayoutIs, "布局 %1", "layout %1"},
    Entry{CliText::NoSuchDevice, "没有服务的设备与 %1 相符。", "No served device matches %1."},
    Entry{CliText::SeveralDevices, "连接了多个设备，请选择一个：",
          "Several devices are connected; choose one:"},
    Entry{CliText::ChooseWithDevice,
          "用 --device 加上编号、路径、USB 端口或 厂商:产品 选择设备（见 list）。",
          "Choose it with --device and its id, path, USB port or vendor:product (see list)."},
    Entry{CliText::BelowFloor, "%1 的版本 %2 低于设备 %3 可接受的最低版本 %4。",
          "The version %2 of %1 is below the lowest version the device %3 takes (%4)."},
    Entry{CliText::AllWillUpdate, "将用 %1 更新以下设备中适用该映像的每一个：",
          "Every device below that %1 is for will be updated:"},
    Entry{CliText::AllNoneFits, "%1 不适用于任何已连接的设备，未向设备发送任何内容。",
          "%1 is not an image for any connected device; nothing was sent."},
    Entry{CliText::SummaryUpdated, "%1：已更新", "%1: updated"},
    Entry{CliText::SummaryNotForImage, "%1：已跳过，映像不适用于该设备",
          "%1: skipped, the image is not for it"},
    Entry{CliText::SummaryFailed, "%1：更新失败", "%1: not updated, the update failed"},
    Entry{CliText::SummaryStopped, "%1：已停止，设备停留在引导模式",
          "%1: stopped, the device stays in its boot mode"},
    Entry{CliText::SummaryStoppedInCheck, "%1：在更新后的检查期间已停止，映像已发送，未经验证",
          "%1: stopped during the check after the update, the image sent but not verified"},
    Entry{CliText::SummaryCancelled, "%1：已取消，未写入任何内容",
          "%1: cancelled, nothing was written"},
    Entry{CliText::SummaryNotReady, "%1：未就绪，未更新", "%1: not ready, not updated"},
    Entry{CliText::SummaryTimedOut, "%1：超时", "%1: timed out"},
    Entry{CliText::SummaryTotal, "已更新 %1 个设备（共 %2 个适用）。", "%1 of %2 devices updated."},
    Entry{CliText::SummaryTotalRefused, "已更新 %1 个设备（共 %2 个适用），%3 个已拒绝。",
          "%1 of %2 devices updated, %3 refused."},
    Entry{CliText::SummaryRefusedOlder, "%1：未更新，已拒绝：映像较旧（使用 --allow-older）",
          "%1: not updated, refused: older (use --allow-older)"},
    Entry{CliText::SummaryRefusedUnknown, "%1：未更新，已拒绝：设备版本未知（使用 --allow-older）",
          "%1: not updated, refused: its version is unknown (use --allow-older)"},
    Entry{CliText::HistoryNotKept, "警告：无法记录更新历史（%1）；更新照常进行。",
          "Warning: the update history could not be kept (%1); the update goes on."},
    Entry{CliText::HistoryEmpty, "尚无更新记录。", "No updates recorded yet."},
    Entry{CliText::HistorySkipped, "警告：更新历史中有 %1 行无法读取，已跳过。",
          "Warning: %1 line(s) of the update history could not be read and were skipped."},
    Entry{CliText::HistoryUnreadable, "无法读取更新历史 %1：%2",
          "Cannot read the update history %1: %2"},
    Entry{CliText::HistoryLine, "%1  %2  %3 → %4 %5  %6%7", "%1  %2  %3 → %4 %5  %6%7"},
    Entry{CliText::HistoryVersionUnknown, "版本未知", "unknown version"},
    Entry{CliText::HistoryChecked, "，现为 %1（%2）", ", now %1 (%2)"},
    Entry{CliText::HistoryUnchecked, "（%1）", " (%1)"},
    Entry{CliText::OutcomeSucceeded, "已更新", "updated"},
    Entry{CliText::OutcomeFailed, "失败（%1）", "failed (%1)"},
    Entry{CliText::OutcomeCancelled, "已取消", "cancelled"},
    Entry{CliText::OutcomeStopped, "已停止", "stopped"},
    Entry{CliText::OutcomeTimedOut, "超时", "timed out"},
    Entry{CliText::OutcomeSkipped, "已跳过（%1）", "skipped (%1)"},
    Entry{CliText::BadSinceDate,
          "--since 需要形如 2026-05-04 或 2026-05-04T13:00 的日期（UTC），而不是 %1",
          "--since takes a date such as 2026-05-04 or 2026-05-04T13:00 (UTC), not %1"},
    Entry{CliText::ReportNotWritten, "无法写入报告：%1", "The report could not be written: %1"},
    Entry{CliText::FolderEmpty, "%1 中没有文件。", "%1 holds no files."},
    Entry{CliText::FolderImageForNothing, "不是任何设备的固件映像", "not an image for any device"},
    Entry{CliText::ImageChosen, "使用 %1（版本 %2）更新设备 %3。",
          "Using %1 (version %2) for the device %3."},
    Entry{CliText::NoImageFits, "%1 中没有适用于设备 %2 的映像，已跳过该设备。",
          "No image in %1 is for the device %2; it is skipped."},
    Entry{CliText::ImagesTie,
          "%1 和 %2 都是设备 %4 的最高版本（%3），无法选择，未向设备发送任何内容。",
          "%1 and %2 are both the highest version (%3) for the device %4: no choice can be "
          "made, nothing was sent to it."},
    Entry{CliText::FolderNoneFits, "%1 中没有适用于任何已连接设备的映像，未向设备发送任何内容。",
          "No image in %1 is for any connected device; nothing was sent."},
    Entry{CliText::SummaryNoImage, "%1：已跳过，没有适用的映像", "%1: skipped, no image is for it"},
    Entry{CliText::ImageOrFolder,
          "请给出一个映像文件（IMAGE）或用 --images 给出一个文件夹，二者选一。",
          "Give either an image file (IMAGE) or a folder of images (--images), not both."},
    Entry{CliText::NextBootMode, "设备处于引导模式：请再次运行更新。",
          "The device is in its boot mode: run the update again."},
    Entry{CliText::NextReplug, "请拔下设备再重新插入，然后再次运行更新。",
          "Unplug the device and plug it in again, then run the update again."},
    Entry{CliText::NextPlugBack, "设备已断开：请重新插入设备，然后再次运行更新。",
          "The device is no longer connected: plug it in again, then run the update again."},
    Entry{CliText::NextUnchanged, "未向设备写入任何内容，设备保留原有固件：请选择适用于它的映像。",
          "Nothing was written to the device; it keeps its firmware: choose an image made for "
          "it."},
    Entry{CliText::CancelledNothingWritten, "已取消：未写入任何内容。",
          "Cancelled: nothing was written."},
    Entry{CliText::AllTableRow, "  %1  %2 → %3", "  %1  %2 → %3"},
    Entry{CliText::AllTableSkipped, "  %1  已跳过：%2", "  %1  skipped: %2"},
    Entry{CliText::AllTableUpToDate, "  %1  %2，已是最新（使用 --allow-reinstall 重新安装）",
          "  %1  %2, up to date (use --allow-reinstall)"},
    Entry{CliText::AllTableRefusedOlder, "  %1  %2 → %3，已拒绝：映像较旧（使用 --allow-older）",
          "  %1  %2 → %3, refused: older (use --allow-older)"},
    Entry{CliText::AllTableRefusedUnknown,
          "  %1  %2 → %3，已拒绝：设备版本未知（使用 --allow-older）",
          "  %1  %2 → %3, refused: its version is unknown (use --allow-older)"},
    Entry{CliText::SkippedNotForImage, "映像不适用于该设备", "the image is not for it"},
    Entry{CliText::SummaryUpToDate, "%1：已是最新，未更新", "%1: up to date, not updated"},
    Entry{CliText::SampleNeedsModel, "sample-image 需要 --emulate 给出一个设备模型。",
          "sample-image needs one device model given with --emulate."},
    Entry{CliText::SampleNotWritten, "无法写入 %1。", "%1 could not be written."},
    Entry{CliText::SampleWritten, "已写入 %1：模拟设备 %2 的升级映像。",
          "Wrote %1: an upgrade image for the emulated %2."},
    Entry{CliText::InfoFits, "适用于：%1", "Fits: %1"},
    Entry{CliText::InfoFitsNothing, "这不是任何设备系列的固件映像。",
          "This is no image for any device family."},
    Entry{CliText::InfoDeviceFits, "适用于设备 %1。", "It fits the device %1."},
    Entry{CliText::InfoDeviceOtherFamily, "不适用于设备 %1：这是其他设备系列的映像。",
          "It does not fit the device %1: it is an image for another device family."},
    Entry{CliText::InfoDeviceOtherProduct,
          "不适用于设备 %1：映像是为 jl 产品 %2 制作的，该设备是 %3。",
          "It does not fit the device %1: it is made for the jl product %2, the device is %3."},
    Entry{CliText::InfoDeviceOtherLayout, "不适用于设备 %1：映像的布局与设备的布局（%2）不同。",
          "It does not fit the device %1: it is made for another layout than the device's "
          "(%2)."},
    Entry{CliText::InfoDeviceNoImage, "不适用于设备 %1：该设备系列无法使用这个映像。",
          "It does not fit the device %1: it is no image its family can use."},
    Entry{CliText::InfoDeviceTooLarge, "不适用于设备 %1：映像太大，设备容纳不下。",
          "It does not fit the device %1: the image is larger than the device can hold."},
    Entry{CliText::InfoDeviceNeedsFile, "--device 需要一个映像文件，而不是文件夹。",
          "--device needs an image file, not a folder."},
    Entry{CliText::WaitNeedsAll, "--wait 需要与 --all 一起使用。", "--wait needs --all."},
    Entry{CliText::WaitWillUpdate, "之后每插入一个该映像适用的设备就更新它，直到按 Ctrl-C。",
          "Then every device it is for will be updated as it is plugged in, until Ctrl-C."},
    Entry{CliText::Waiting, "正在等待插入设备；按 Ctrl-C 结束等待。",
          "Waiting for devices to be plugged in; Ctrl-C ends the wait."},
    Entry{CliText::RecordNotWritten, "无法写入记录文件 %1。",
          "The recording %1 could not be written."},
    Entry{CliText::RecordingUnreadable, "%1 不是可以回放的记录：%2。",
          "%1 is no recording that can be replayed: %2."},
    Entry{CliText::ReplayOtherReport,
          "回放失败：主机的第 %1 个报告与记录（第 %2 行）不同：记录为 %3，发送的是 %4",
          "Replay failed: the host's report %1 differs from the recording (line %2): recorded "
          "%3, sent %4"},
    Entry{CliText::ReplayNoReportThere,
          "回放失败：主机发送了第 %1 个报告，而记录在这里（第 %2 行）没有报告：发送的是 %3",
          "Replay failed: the host sent report %1 where the recording (line %2) has none: sent "
          "%3"},
    Entry{CliText::ReplayPastEnd, "回放失败：记录结束后主机发送了第 %1 个报告：%2",
          "Replay failed: the host sent report %1 after the recording's end: %2"},
    Entry{CliText::ReplayStringRequest,
          "回放失败：主机请求了字符串 %1，而记录在这里（第 %2 行）没有",
          "Replay failed: the host asked for string %1 where the recording (line %2) has no such "
          "request"},
};

}  // namespace

// ChinesePrc alone selects Chinese; every other id, that of another Chinese variant included, gets
// English. WindowFrontEnd::opening() makes the same comparison for its receiver notice.
bool chineseTexts(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc;
}

// The search leaves pattern at the chosen wording, or empty for an unknown id, and one pass over
// it builds the result. TimedOut in English with the argument "30" gives "Timed out after 30 s
// waiting for the device." The arguments are views, so what they point to has to live until the
// call returns, as temporaries in the call expression do.
std::string cliText(UiLanguage& language, CliText id,
                    std::initializer_list<std::string_view> args) {
  const char* pattern = "";
  for (const Entry& entry : kEntries) {
    if (entry.id == id) {
      pattern = chineseTexts(language) ? entry.chinese : entry.english;
    }
  }
  std::string text;
  // Walks bytes, not characters. In UTF-8 no byte of a multibyte character equals '%' or a digit,
  // so a placeholder is never seen inside a Chinese character, and its bytes are copied in order.
  for (const char* c = pattern; *c != '\0'; ++c) {
    // A placeholder is '%' and exactly one digit from 1 to 9: "%12" is the first argument followed
    // by a 2, and in "%0" the sign is copied as it stands. For a '%' at the very end c[1] is the
    // terminator, which fails the test, so nothing beyond it is read.
    if (c[0] == '%' && c[1] >= '1' && c[1] <= '9') {
      // Placeholders count from one and the list from zero: "%3" gives '3' - '1' = 2, the third
      // argument. The test above keeps the index within 0 to 8.
      const auto index = static_cast<std::size_t>(c[1] - '1');
      // With too few arguments the placeholder vanishes: given one, "Cannot read %1: %2" ends
      // after the colon and its space. The check is needed because begin() is a plain pointer, and
      // reading past the list's end would be undefined. Arguments that no placeholder names are
      // ignored.
      if (index < args.size()) {
        // The argument is appended and not scanned itself, so a file name containing "%2" appears
        // literally and pulls in no other argument.
        text += *(args.begin() + index);
      }
      // Steps onto the digit, and the loop's own ++c then passes it; otherwise the digit would be
      // copied after the argument. In HistoryLine's "%6%7" the next round thus starts right at the
      // second '%', and the two arguments stand side by side.
      ++c;
      continue;
    }
    text.push_back(*c);
  }
  return text;
}

// The line is built once, so json_failure and the stream get the same wording in the same
// language.
void sayLine(std::FILE* stream, UiLanguage& language, CliText id,
             std::initializer_list<std::string_view> args) {
  const std::string line = cliText(language, id, args);
  // The stream object itself is compared: a line for stdout or another FILE is printed but not
  // handed on. The caller's choice of stream therefore decides whether json_failure hears of it,
  // and it gets the line without the newline.
  if (stream == stderr) {
    json_failure::said(line);
  }
  // The text is an argument of "%s" and not the format, since a filled-in file name may hold
  // percent signs that fprintf would take for conversions.
  std::fprintf(stream, "%s\n", line.c_str());
  // Output to a pipe or a file is usually fully buffered. Flushing each line lets a reader see it
  // at once, even before a long wait, and keeps stdout and stderr lines in the order they were
  // said when both go to the same place.
  std::fflush(stream);
}

// cliText() puts its arguments in unchanged and does not call this, so a caller that wants a name
// made printable applies it before passing the name on.
std::string printableName(std::string_view name) {
  return printableText(name);
}

}  // namespace vantix::cli
