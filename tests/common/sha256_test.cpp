// SPDX-License-Identifier: MIT
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantix {
namespace {

// Hashes published SHA-256 messages through update() and finishHex() and compares the hex digests.
// Each message is fed again in several piece sizes with a new Sha256 object each time, so
// buffering between calls is tested along with the digest itself.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published test vectors, fed whole and in pieces that cross the 64-byte blocks and the
// padding's boundary.
TEST(Sha256Test, PublishedVectorsInAnyPieces) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20));
    // Padding adds one byte and an 8-byte length, so 55 bytes are the most that still fit one
    // 64-byte block; 64 fills a block exactly and 65 spills into the next.
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{55}, std::size_t{64}, std::size_t{65}, std::size_t{100000}}) {
      if (piece == 1 && c.message.size() > 1000) {
        continue;
      }
      Sha256 hash;
      // The empty message skips this loop, so its digest comes from finishHex() alone. substr
      // shortens the last piece to what is left.
      for (std::size_t at = 0; at < c.message.size(); at += piece) {
        hash.update(bytesOf(std::string_view(c.message).substr(at, piece)));
      }
      EXPECT_EQ(hash.finishHex(), c.digest) << "in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace vantix
