// SPDX-License-Identifier: MIT
#include "platform/portable/stderr_debug_output.h"

#include <gtest/gtest.h>

#include <string>

#include "common/format.h"
#include "support/temporary_stream.h"

namespace vantix {
namespace {

// Writes to a temporary stream and reads it back: text arrives unchanged, and what is written
// while switched off is dropped, not held back.
TEST(StderrDebugOutputTest, WritesLinesAsGivenUnlessSwitchedOff) {
  std::FILE* stream = test::temporaryStream();
  ASSERT_NE(stream, nullptr);
  StderrDebugOutput out(stream);
  debugLine(out, "m_DevicePath:%s\n", "/dev/hidraw3");
  out.setEnabled(false);
  out.write("hidden\n");
  out.setEnabled(true);
  out.write("SendFirmwarePacket cmd 2\n");
  // C streams need a reposition between writing and reading; fread's count then cuts the 256-byte
  // buffer to the text.
  std::rewind(stream);
  std::string content(256, '\0');
  content.resize(std::fread(content.data(), 1, content.size(), stream));
  std::fclose(stream);
  EXPECT_EQ(content, "m_DevicePath:/dev/hidraw3\nSendFirmwarePacket cmd 2\n");
}

}  // namespace
}  // namespace vantix
