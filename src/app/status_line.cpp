// SPDX-License-Identifier: MIT
#include "app/status_line.h"

#include "app/device_survey.h"
#include "app/verify_version.h"
#include "families/registry.h"

namespace vantix {
namespace {

// Turns a unit's facts into status facts, and those into one line of Chinese or English.
// foundStatus() asks the unit's family for the kind and version, and statusLineText() picks the
// words by status, reading the other facts only for Found. The language is asked for anew on each
// call, and anything but ChinesePrc gets English.
bool chinese(UiLanguage& language) {
  return language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc;
}

std::string kindWords(UiLanguage& language, std::string_view word) {
  if (const DeviceKind* kind = deviceKindNamed(word)) {
    return std::string(chinese(language) ? kind->chinese : kind->english);
  }
  // A word without an entry is shown unchanged, so an unlisted kind still gives a readable line.
  return std::string(word);
}

}  // namespace

bool updateInterrupted(const UnitFacts& unit) {
  return unit.firmwareErased != 0;
}

StatusFacts foundStatus(const UnitFacts& unit) {
  const ProtocolFamily& family = familyOf(unit);
  StatusFacts facts{DeviceStatus::Found, {}, {}};
  facts.kind = std::string(family.kindAfterProbe(unit, deviceKind(unit.vendorId, unit.productId)));
  facts.interrupted = updateInterrupted(unit);
  // The version stays empty for an interrupted unit, whose last version answer was only the word
  // of erased memory.
  if (!facts.interrupted) {
    facts.version = family.deviceVersion(unit);
  }
  return facts;
}

std::string statusLineText(UiLanguage& language, const StatusFacts& facts) {
  const bool zh = chinese(language);
  switch (facts.status) {
    case DeviceStatus::Found: {
      std::string line = (zh ? "已找到：" : "Found: ") + kindWords(language, facts.kind);
      // Interruption takes precedence over a version: a kind shown as X gives "Found: X, update
      // interrupted", and without either fact just "Found: X".
      if (facts.interrupted) {
        line += std::string(zh ? "，" : ", ") +
                (zh ? kUpdateInterruptedChinese : kUpdateInterruptedEnglish);
      } else if (facts.version) {
        line += (zh ? "，版本 " : ", version ") + facts.version->text();
      }
      return line;
    }
    case DeviceStatus::NoDevice:
      return zh ? "没有设备：请插入设备" : "No device: plug it in";
    case DeviceStatus::Updating:
      return zh ? "正在更新——请勿拔出设备" : "Updating — do not unplug the device";
    case DeviceStatus::AwaitingReturn:
      return zh ? "正在等待设备重新连接…" : "Waiting for the device to come back…";
    case DeviceStatus::RestartWait:
      return restartWaitText(language);
    case DeviceStatus::StoppedTouched:
      return zh ? kStoppedTouchedChinese : kStoppedTouchedEnglish;
    case DeviceStatus::StoppedUntouched:
      return zh ? kStoppedUntouchedChinese : kStoppedUntouchedEnglish;
    case DeviceStatus::StoppedInCheck:
      return zh ? "在更新后的检查期间已停止：映像已完整发送，未读回设备的版本"
                : "Stopped during the check after the update: the image was sent whole, the "
                  "device's version not read back";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here and yields an
  // empty line.
  return {};
}

std::string progressNameText(UiLanguage& language) {
  return chinese(language) ? "更新进度" : "Update progress";
}

std::string statusNameText(UiLanguage& language) {
  return chinese(language) ? "设备状态" : "Device status";
}

}  // namespace vantix
