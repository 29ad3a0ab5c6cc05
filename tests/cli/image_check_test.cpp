// SPDX-License-Identifier: MIT
#include "cli/image_check.h"

#include <gtest/gtest.h>

#include "session/update_state.h"
#include "sim/image_builder.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"

namespace vantix::cli {
namespace {

// Builds small packet images in memory and runs reviewConfirmation over a table of version pairs
// and options, checking when it refuses and which prompt it leaves. A row's image version goes
// through packetImage, which stores the built image in a memory file system and reads it back with
// readImage, so the review gets facts taken from image bytes and not filled in by hand.
ImageFacts packetImage(std::uint16_t version) {
  sim::JlImageRecipe recipe;
  recipe.version = version;
  recipe.payload = sim::patternPayload(500);
  test::MemoryFileSystem files;
  files.add("/i.dat", sim::buildJlImage(recipe));
  return readImage(files, "/i.dat");
}

// The device's version as the confirmation would show it, against the image's, for a packet
// device (the default family): plain hundredths, the beta in the high half.
TEST(ImageCheckTest, ConfirmationReviewWithKnownAndUnknownVersions) {
  test::FixedUiLanguage english;
  // Both refusals need assumeYes set and allowOlder clear: 274 against 272 is refused that way,
  // but passes once assumeYes is false or allowOlder is true. The beta row holds 196882 (3 * 65536
  // + 274), which is larger than 274 as a plain number.
  const struct {
    std::uint32_t deviceVersion;
    std::uint16_t imageVersion;
    bool assumeYes;
    bool allowOlder;
    const char* refusal;  ///< nullptr: none
    const char* prompt;   ///< nullptr: the worker's own
  } cases[] = {
      {272, 274, true, false, nullptr, nullptr},
      {274, 272, true, false, "older than the device's 2.74", nullptr},
      {274, 272, true, true, nullptr, nullptr},
      {274, 272, false, false, nullptr, nullptr},
      {274 | (3u << 16), 274, true, false, nullptr, nullptr},  // a beta ranks below its release
      {kVersionUnknown, 274, false, false, nullptr,
       "New firmware 2.74\nThe device's current firmware version is unknown."},
      {kVersionUnknown, 274, true, false, "version is unknown", nullptr},
      {kVersionUnknown, 274, true, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.deviceVersion << " " << c.imageVersion);
    UnitFacts state;
    state.deviceVersion = c.deviceVersion;
    UpdateOptions options;
    options.assumeYes = c.assumeYes;
    options.allowOlder = c.allowOlder;
    const CliUi::Review review = reviewConfirmation("the worker's prompt\n", english, state,
                                                    packetImage(c.imageVersion), options);
    EXPECT_EQ(review.refusal.has_value(), c.refusal != nullptr);
    // A missing refusal has already failed the check above; testing it again here keeps the lines
    // below from dereferencing an empty optional.
    if (c.refusal != nullptr && review.refusal) {
      EXPECT_NE(review.refusal->find(c.refusal), std::string::npos) << *review.refusal;
    }
    if (c.prompt != nullptr) {
      EXPECT_EQ(review.prompt, c.prompt);
    } else if (c.deviceVersion != kVersionUnknown) {
      EXPECT_EQ(review.prompt, "the worker's prompt\n");
    }
    EXPECT_EQ(review.prompt.find("0.05"), std::string::npos) << "no made-up version";
  }
}

}  // namespace
}  // namespace vantix::cli
