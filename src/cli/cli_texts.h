// SPDX-License-Identifier: MIT
// The command line's own messages, in simplified Chinese and English by the same rule as the
// updater's texts: Chinese (PRC) as the UI language gives Chinese, every other one English.
// "%1", "%2", ... in a message stand for the arguments given with it.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ports/ui_language.h"

namespace vantix::cli {

enum class CliText {
  NoDevice,
  NotReady,             ///< %1 device
  CouldNotOpen,         ///< %1 device
  AccessHint,           ///< %1 the device's path
  TimedOut,             ///< %1 seconds
  DeviceLeft,           ///< %1 device
  EndedWithoutSuccess,  ///< %1 device
  ContinuePrompt,
  NoSuchFile,     ///< %1 file
  NotRegular,     ///< %1 file
  Unreadable,     ///< %1 file, %2 the system's reason
  TooShort,       ///< %1 file, %2 its length in bytes
  WrongFamily,    ///< %1 file, %2 device
  InvalidImage,   ///< %1 file, %2 device
  ImageTooLarge,  ///< %1 file, %2 device
  VersionUnknown,
  RefusedOlder,  ///< %1 image version, %2 device version
  RefusedSame,   ///< %1 version
  RefusedUnknown,
  CancelledBeforeTransfer,
  InterruptWarning,
  InterruptWarningUntouched,  ///< the first Ctrl-C before anything was erased or written
  InterruptWarningChecking,   ///< the first Ctrl-C while the devices are checked after their image
  NotSuspended,               ///< the first Ctrl-Z during the transfer
  Stopped,
  StoppedUntouched,  ///< a stop before anything was erased or written
  UnknownCommand,    ///< %1 the word
  UnknownOption,     ///< %1 the word
  DidYouMean,        ///< %1 the suggestion
  CommandRequired,
  SeeHelp,
  TimeoutRange,
  UnknownModel,  ///< %1 the model, %2 the known ones
  // The device list and the choice of device.
  VersionIs,  ///< %1 the version
  VersionNotKnown,
  Ready,
  NotReadyShort,
  NotAsked,           ///< a device the list does not ask (it would restart, or may not be opened)
  UpdateInterrupted,  ///< a device whose firmware an update cut off has left incomplete
  AtPort,             ///< %1 the USB port path
  LayoutIs,           ///< %1 the name of a ROM device's layout
  NoSuchDevice,       ///< %1 what --device named
  SeveralDevices,     ///< several served devices and no --device
  ChooseWithDevice,   ///< how to choose one
  BelowFloor,         ///< %1 file, %2 its version, %3 device, %4 the lowest version it takes
  // Several devices at once (update --all).
  AllWillUpdate,   ///< %1 file
  AllNoneFits,     ///< %1 file
  SummaryUpdated,  ///< %1 device, and the same for each summary line
  SummaryNotForImage,
  SummaryFailed,
  SummaryStopped,
  SummaryStoppedInCheck,  ///< stopped during the check after the success
  SummaryCancelled,
  SummaryNotReady,
  SummaryTimedOut,
  SummaryTotal,           ///< %1 devices updated, %2 devices the image is for
  SummaryTotalRefused,    ///< %1 devices updated, %2 devices the image is for, %3 refused
  SummaryRefusedOlder,    ///< %1 device: refused as older than its firmware
  SummaryRefusedUnknown,  ///< %1 device: refused as its version is unknown
  // The update history and the bench report.
  HistoryNotKept,  ///< %1 why
  HistoryEmpty,
  HistorySkipped,     ///< %1 how many lines
  HistoryUnreadable,  ///< %1 the file, %2 why
  /// %1 time, %2 device, %3 version before, %4 image, %5 its version, %6 outcome, %7 the check
  HistoryLine,
  HistoryVersionUnknown,
  HistoryChecked,    ///< after the outcome: %1 the version the device told, %2 the verdict's word
  HistoryUnchecked,  ///< after the outcome, when the device told no version: %1 the verdict's word
  OutcomeSucceeded,
  OutcomeFailed,  ///< %1 the reason's word
  OutcomeCancelled,
  OutcomeStopped,
  OutcomeTimedOut,
  OutcomeSkipped,    ///< %1 the reason's word
  BadSinceDate,      ///< %1 what was given
  ReportNotWritten,  ///< %1 why
  // Images from a folder (update --images, info DIR).
  FolderEmpty,  ///< %1 folder
  FolderImageForNothing,
  ImageChosen,     ///< %1 file, %2 its version, %3 device
  NoImageFits,     ///< %1 folder, %2 device
  ImagesTie,       ///< %1 file, %2 the other file, %3 their version, %4 device
  FolderNoneFits,  ///< %1 folder
  SummaryNoImage,  ///< %1 device
  ImageOrFolder,
  // What to do after a run that did not update the device.
  NextBootMode,
  NextReplug,
  NextPlugBack,
  NextUnchanged,
  CancelledNothingWritten,
  // The --all question's table and the up-to-date devices.
  AllTableRow,             ///< %1 device, %2 version now, %3 the image's version
  AllTableSkipped,         ///< %1 device, %2 why
  AllTableUpToDate,        ///< %1 device, %2 version
  AllTableRefusedOlder,    ///< %1 device, %2 version now, %3 the image's version
  AllTableRefusedUnknown,  ///< %1 device, %2 "not known", %3 the image's version
  SkippedNotForImage,
  SummaryUpToDate,  ///< %1 device
  // sample-image
  SampleNeedsModel,
  SampleNotWritten,  ///< %1 file
  SampleWritten,     ///< %1 file, %2 model
  // info: what an image fits.
  InfoFits,  ///< %1 the list
  InfoFitsNothing,
  // info --device: whether the image fits that device, and why not.
  InfoDeviceFits,          ///< %1 device
  InfoDeviceOtherFamily,   ///< %1 device
  InfoDeviceOtherProduct,  ///< %1 device, %2 the image's jl product, %3 the device's
  InfoDeviceOtherLayout,   ///< %1 device, %2 the device's layout
  InfoDeviceNoImage,       ///< %1 device
  InfoDeviceTooLarge,      ///< %1 device
  InfoDeviceNeedsFile,
  // update --all --wait
  WaitNeedsAll,
  WaitWillUpdate,
  Waiting,
  // --record and --emulate replay:FILE
  RecordNotWritten,     ///< %1 file
  RecordingUnreadable,  ///< %1 file, %2 why
  ReplayOtherReport,    ///< %1 report number, %2 recording line, %3 recorded, %4 sent (hex)
  ReplayNoReportThere,  ///< %1 report number, %2 recording line, %3 sent (hex)
  ReplayPastEnd,        ///< %1 report number, %2 sent (hex)
  ReplayStringRequest,  ///< %1 string index, %2 recording line
};

/// The message in the language `language` tells now, with `args` in place of %1, %2, ...
std::string cliText(UiLanguage& language, CliText id,
                    std::initializer_list<std::string_view> args = {});

/// Whether the UI language asks for Chinese texts.
bool chineseTexts(UiLanguage& language);

/// Prints the message as one line on `stream`.
void sayLine(std::FILE* stream, UiLanguage& language, CliText id,
             std::initializer_list<std::string_view> args = {});

/// A file name as it can be printed: valid UTF-8 as it is, every byte that is not part of a
/// UTF-8 character as "\xNN".
std::string printableName(std::string_view name);

}  // namespace vantix::cli
