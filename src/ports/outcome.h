// SPDX-License-Identifier: MIT
// How one run of an update worker ended, for the front ends: the window shows its messages as
// the run goes, the command line turns the outcome into its exit code.
#pragma once

#include <string_view>

namespace vantix {

enum class OutcomeKind {
  None,            ///< no run has ended yet (or the run has not said how it ended)
  Succeeded,       ///< the device holds the image and said so
  Failed,          ///< see the reason
  Cancelled,       ///< the user chose no image or cancelled the confirmation; nothing was sent
  AwaitingDevice,  ///< the device was told to restart in its update mode; the run goes on
                   ///< when it comes back
};

enum class FailureReason {
  None,
  ImageUnreadable,    ///< the chosen file could not be opened
  WrongImage,         ///< an image for another product
  InvalidImage,       ///< the image's own fields do not hold together
  ImageTooLarge,      ///< the image holds more than the device can take
  BelowVersionFloor,  ///< the device refuses images older than its floor
  DeviceError,        ///< the device reported an error or a wrong checksum
  DeviceSilent,       ///< the device stopped answering
  DeviceLeft,         ///< the device left during the transfer and did not come back for it
  WriteFailed,        ///< a report could not be written to the device
  Stopped,            ///< the user stopped the update while it ran
  VersionDiffers,     ///< asked again after its success, the device tells another version
  VersionUnread,      ///< asked again after its success, the device told no version (it did
                      ///< not come back, or gave none) where its family can tell
};

struct UpdateOutcome {
  OutcomeKind kind = OutcomeKind::None;
  FailureReason reason = FailureReason::None;

  static UpdateOutcome succeeded() { return {OutcomeKind::Succeeded, FailureReason::None}; }
  static UpdateOutcome failed(FailureReason reason) { return {OutcomeKind::Failed, reason}; }
  static UpdateOutcome cancelled() { return {OutcomeKind::Cancelled, FailureReason::None}; }
  static UpdateOutcome awaitingDevice() {
    return {OutcomeKind::AwaitingDevice, FailureReason::None};
  }

  bool operator==(const UpdateOutcome&) const = default;
};

/// Stable lower-case words for logs and machine-readable output.
inline std::string_view outcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::None:
      return "none";
    case OutcomeKind::Succeeded:
      return "succeeded";
    case OutcomeKind::Failed:
      return "failed";
    case OutcomeKind::Cancelled:
      return "cancelled";
    case OutcomeKind::AwaitingDevice:
      return "awaiting_device";
  }
  return "none";
}

inline std::string_view failureReasonName(FailureReason reason) {
  switch (reason) {
    case FailureReason::None:
      return "none";
    case FailureReason::ImageUnreadable:
      return "image_unreadable";
    case FailureReason::WrongImage:
      return "wrong_image";
    case FailureReason::InvalidImage:
      return "invalid_image";
    case FailureReason::ImageTooLarge:
      return "image_too_large";
    case FailureReason::BelowVersionFloor:
      return "below_version_floor";
    case FailureReason::DeviceError:
      return "device_error";
    case FailureReason::DeviceSilent:
      return "device_silent";
    case FailureReason::DeviceLeft:
      return "device_left";
    case FailureReason::WriteFailed:
      return "write_failed";
    case FailureReason::Stopped:
      return "stopped";
    case FailureReason::VersionDiffers:
      return "version_differs";
    case FailureReason::VersionUnread:
      return "version_unread";
  }
  return "none";
}

}  // namespace vantix
