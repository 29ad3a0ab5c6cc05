// SPDX-License-Identifier: MIT
#include "app/verify_version.h"

#include "app/update_dialog.h"
#include "device/discovery.h"
#include "families/registry.h"
#include "session/image_facts.h"
#include "session/update_session.h"

namespace vantix {
namespace {

/// The update's own unit found again and opened; false when it did not come back within the
/// wait, or the person stopped it. Another device, listed before it or not, is never asked in
/// its place.
bool findAgain(UpdateDialog& session) {
  bool told = false;
  bool found = false;
  for (auto waited = std::chrono::milliseconds(0);; waited += kVerifySearchInterval) {
    if (session.findUpdateUnit() && session.link.openDevice() != 0) {
      found = true;
      break;
    }
    if (waited >= session.restartWait || session.stopRequested()) {
      break;
    }
    if (!told && waited >= kRestartWaitTold) {
      session.frontEnd().waiting(restartWaitText(session.ports.language));
      session.tellRestartWait(true);
      told = true;
    }
    session.clock().sleepFor(kVerifySearchInterval);
  }
  if (told) {
    session.frontEnd().waiting({});
    session.tellRestartWait(false);
  }
  return found;
}

}  // namespace

VerifiedVersion verifyAfterSuccess(UpdateDialog& session, const ImageFacts& image) {
  UpdateState& state = session.state;
  VerifiedVersion result;
  // The unit as the person chose it, whatever else the link has taken since.
  const UnitFacts& bound = session.boundUnit();
  result.image = familyOf(bound).imageVersion(image);
  // The device that took the image, as the worker's link left it: a receiver's run ends on the
  // jl device it restarted as, whose family tells its version.
  const UnitFacts took = factsOf(state);
  // A unit that discovery passes over now (a 2007 product while the 2007 word is set) is never
  // found again to be asked: like every unit of the hand-over family, it cannot tell, and no
  // one is kept waiting for it.
  if (!acceptsDevice(bound.vendorId, bound.productId, state.fam2007 != 0)) {
    return result;
  }
  if (!findAgain(session)) {
    // The person's stop ended the wait: the check has no verdict, and the run is a stop.
    if (session.stopRequested()) {
      result.verdict = Verification::Stopped;
      return result;
    }
    // Only a family that could have told makes this a failure: the family of the device that
    // took the image, not that of the unit it was at the click (a receiver cannot tell, the jl
    // device it handed the image to can).
    result.verdict = familyOf(took).tellsVersionAfterUpdate(took) ? Verification::Unread
                                                                  : Verification::CannotTell;
    return result;
  }
  // The family of the unit as it is now (a receiver comes back as the controller it
  // restarted as): the link has just taken it.
  const UnitFacts found = factsOf(state);
  const ProtocolFamily& family = familyOf(found);
  result.image = family.imageVersion(image);
  if (!family.tellsVersionAfterUpdate(found)) {
    return result;
  }
  state.deviceVersion = kVersionUnknown;
  state.firmwareErased = 0;
  family.probe(session);
  session.noteProbedDevice();
  result.device = family.deviceVersion(session.probedUnit());
  if (!result.device) {
    // A stop that came during the probe (the window closing takes the link) is no answer of
    // the device's.
    result.verdict = session.stopRequested() ? Verification::Stopped : Verification::Unread;
  } else if (compareVersions(result.image, *result.device) == 0) {
    result.verdict = Verification::Verified;
  } else {
    result.verdict = Verification::Differs;
  }
  return result;
}

std::string verificationText(UiLanguage& language, const VerifiedVersion& verified) {
  const bool chinese = language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc;
  const std::string told = verified.device ? verified.device->text() : std::string();
  switch (verified.verdict) {
    case Verification::Verified:
      return chinese ? "现为 " + told + "，已验证" : "now " + told + ", verified";
    case Verification::Differs:
      return chinese
                 ? "更新后设备报告的版本为 " + told + "，而不是映像的 " + verified.image.text() +
                       "：设备没有保存该映像，更新失败。请拔出并重新插入设备，再次更新。"
                 : "After the update the device reports version " + told + ", not the image's " +
                       verified.image.text() +
                       ": the device does not hold the image; the update failed. Plug the "
                       "device out and in, and update it again.";
    case Verification::Unread:
      return chinese ? "更新后无法读回设备的版本（映像的版本为 " + verified.image.text() +
                           "）：无法确认设备保存了该映像，更新失败。请拔出并重新插入设备；若它"
                           "报告的版本不是 " +
                           verified.image.text() + "，请再次更新。"
                     : "The device's version could not be read back after the update (the "
                       "image's is " +
                           verified.image.text() +
                           ", the device told none): it is not known to hold the image; the "
                           "update failed. Plug the device out and in; if the version it "
                           "shows then is not " +
                           verified.image.text() + ", update it again.";
    case Verification::Stopped:
      return chinese ? "在更新后的检查期间已停止：设备已收到完整的映像，但没有读回它的版本（映像的"
                       "版本为 " +
                           verified.image.text() + "）。请拔出并重新插入设备；若它报告的版本不是 " +
                           verified.image.text() + "，请再次更新。"
                     : "Stopped during the check after the update: the device has taken the "
                       "whole image, but its version was not read back (the image's is " +
                           verified.image.text() +
                           "). Plug the device out and in; if the version it shows then is "
                           "not " +
                           verified.image.text() + ", update it again.";
    case Verification::CannotTell:
      break;
  }
  return chinese ? "警告：此类设备在更新后不报告版本，新版本未经验证。"
                 : "Warning: devices of this kind do not tell their version after an update; "
                   "the new version is not verified.";
}

std::string restartWaitText(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? "正在等待设备重新启动…"
             : "Waiting for the device to restart…";
}

std::string_view verificationName(Verification verdict) {
  switch (verdict) {
    case Verification::Verified:
      return "verified";
    case Verification::Differs:
      return "version_differs";
    case Verification::Unread:
      return "version_unread";
    case Verification::CannotTell:
      return "not_verifiable";
    case Verification::Stopped:
      return "check_stopped";
  }
  return "not_verifiable";
}

}  // namespace vantix
