// SPDX-License-Identifier: MIT
#include "device/hid_link.h"

#include <algorithm>
#include <vector>

namespace vantix {

// Keeps one write and one read handle to the device and carries reports over them. The handles are
// shared pointers under handleMutex_: an operation copies the pointer, drops the lock and then
// does its I/O, so a slow read blocks nobody and a handle replaced meanwhile lives until its last
// user is done. A search must have set the path before openDevice, and openDevice must have
// succeeded before reports flow. The write methods differ only in how they build the report; all
// end in writeShared.
DeviceLink::DeviceLink(HidBus& bus, DeviceNotices& notices, DebugOutput& debug,
                       FamilyFlags& families)
    : bus_(bus), notices_(notices), debug_(debug), families_(families) {}

DeviceLink::~DeviceLink() {
  // Notices stop first, so none is delivered while the link's members are being destroyed.
  stopDeviceChange();
  std::lock_guard lock(handleMutex_);
  writeHandle_.reset();
  readHandle_.reset();
}

void DeviceLink::closeLink() {
  // Set before the lock is taken. An openDevice under way either stores its handles first, and
  // they are released below, or takes the lock later, sees the flag and stores none.
  closed_ = true;
  std::lock_guard lock(handleMutex_);
  writeHandle_.reset();
  readHandle_.reset();
}

int DeviceLink::openDevice() {
  if (closed_) {
    return 0;
  }
  // devicePath() locks handleMutex_ itself. That mutex is not recursive, so the call has to come
  // before the lock is held here; the opens, too, run unlocked.
  const std::string path = devicePath();
  std::shared_ptr<HidHandle> write = bus_.open(path, HidAccess::Write);
  if (!write) {
    std::lock_guard lock(handleMutex_);
    writeHandle_.reset();
    return 0;
  }
  std::shared_ptr<HidHandle> read = bus_.open(path, HidAccess::Read);
  std::lock_guard lock(handleMutex_);
  if (closed_) {
    return 0;
  }
  writeHandle_ = std::move(write);
  // Stored even when null, so a failed read open also drops the previous read handle and reads
  // report kReadNoHandle.
  readHandle_ = std::move(read);
  if (!readHandle_) {
    return 0;
  }
  readTimeout_ = kReadTimeoutAfterOpen;
  return 1;
}

std::shared_ptr<HidHandle> DeviceLink::writeHandle() const {
  std::lock_guard lock(handleMutex_);
  return writeHandle_;
}

std::shared_ptr<HidHandle> DeviceLink::readHandle() const {
  std::lock_guard lock(handleMutex_);
  return readHandle_;
}

void DeviceLink::restrictTo(DeviceChoice choice) {
  std::lock_guard lock(handleMutex_);
  choice_ = std::move(choice);
}

DeviceChoice DeviceLink::choice() const {
  std::lock_guard lock(handleMutex_);
  return choice_;
}

std::string DeviceLink::devicePath() const {
  std::lock_guard lock(handleMutex_);
  return devicePath_;
}

void DeviceLink::setDevicePath(std::string path) {
  std::lock_guard lock(handleMutex_);
  devicePath_ = std::move(path);
  // The port belonged to the old path; it stays empty until a search stores the new one.
  devicePort_.clear();
}

std::string DeviceLink::devicePort() const {
  std::lock_guard lock(handleMutex_);
  return devicePort_;
}

std::uint32_t DeviceLink::readReport(std::span<std::uint8_t> destination) {
  const std::shared_ptr<HidHandle> handle = readHandle();
  if (!handle) {
    return kReadNoHandle;
  }
  InputReport report{};
  switch (handle->read(report, std::chrono::milliseconds(readTimeout_.load()))) {
    case ReadResult::Report:
      break;
    case ReadResult::TimedOut:
      return kReadTimedOut;
    case ReadResult::DeviceGone:
      return kReadDeviceGone;
  }
  // The first byte of the report is its id and is skipped; a destination of 8 bytes gets payload
  // bytes 1 to 8 and the rest of the report is dropped.
  const std::size_t count = std::min(destination.size(), kReportPayloadSize);
  std::copy_n(report.begin() + 1, count, destination.begin());
  return kReadOk;
}

int DeviceLink::writeShared(std::span<const std::uint8_t> bytes) {
  const std::shared_ptr<HidHandle> handle = writeHandle();
  if (!handle) {
    return 0;
  }
  return handle->write(bytes) ? 1 : 0;
}

int DeviceLink::writeReport(std::span<const std::uint8_t> data) {
  // The count travels as one byte, as the callers' counts do.
  const std::size_t count = std::min<std::size_t>(data.size(), 0xFF);
  std::array<std::uint8_t, 65> report{};
  {
    std::lock_guard lock(writeBufferMutex_);
    writeBuffer_[0] = 0x00;
    // The buffer takes up to 127 data bytes behind the id, but only the first 64 go out with this
    // report.
    for (std::size_t i = 0; i < count && i + 1 < writeBuffer_.size(); ++i) {
      writeBuffer_[i + 1] = data[i];
    }
    // The report is copied out so that the buffer lock is free again before the device write,
    // which may take time.
    std::copy_n(writeBuffer_.begin(), report.size(), report.begin());
  }
  return writeShared(report);
}

int DeviceLink::writeReport81(std::span<const std::uint8_t> data) {
  const std::size_t count = std::min<std::size_t>(data.size(), writeBuffer_.size());
  std::vector<std::uint8_t> report(count);
  {
    std::lock_guard lock(writeBufferMutex_);
    writeBuffer_[0] = 0x81;
    // The last data byte lands at index count, just past what is sent. With 64 data bytes it sits
    // at index 64, where a later short writeReport sends it.
    for (std::size_t i = 0; i < count && i + 1 < writeBuffer_.size(); ++i) {
      writeBuffer_[i + 1] = data[i];
    }
    std::copy_n(writeBuffer_.begin(), count, report.begin());
  }
  return writeShared(report);
}

int DeviceLink::writeReportId(std::span<const std::uint8_t> data, std::uint8_t reportId) {
  // A private buffer needs no lock and leaves the bytes in writeBuffer_ alone, so this shape does
  // not alter what later reports carry.
  std::vector<std::uint8_t> report(data.size() + 1);
  report[0] = reportId;
  std::copy(data.begin(), data.end(), report.begin() + 1);
  return writeShared(report);
}

int DeviceLink::queryIndexedStrings() {
  const std::shared_ptr<HidHandle> handle = readHandle();
  if (!handle) {
    return 0;
  }
  constexpr std::uint8_t kStringIndex = 254;
  for (std::size_t length = 14; length <= 18; ++length) {
    if (!handle->getIndexedString(kStringIndex, length)) {
      return 0;
    }
  }
  return 1;
}

int DeviceLink::registerDeviceChange() {
  DeviceChangeSink* sink = noticeSink_;
  // Without a sink nothing is asked of the platform and the result is 0.
  noticesRequested_ = sink != nullptr && notices_.registerSink(sink);
  return noticesRequested_ ? 1 : 0;
}

void DeviceLink::stopDeviceChange() {
  // The exchange lets only one caller unregister, so an explicit stop followed by the destructor
  // is harmless.
  if (noticesRequested_.exchange(false)) {
    notices_.unregisterSink(noticeSink_);
  }
}

bool DeviceLink::openedDeviceGone() const {
  const std::shared_ptr<HidHandle> read = readHandle();
  const std::shared_ptr<HidHandle> write = writeHandle();
  // One lost handle is enough; a handle that is not open has no say.
  return (read != nullptr && !read->connected()) || (write != nullptr && !write->connected());
}

}  // namespace vantix
