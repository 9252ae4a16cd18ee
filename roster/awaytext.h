// The away texts and the news as files: what the away editor shows and writes, and what the
// news dialog shows. Portable; the dialogs only move these texts in and out of controls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rollo {

// An away file holds exactly this many bytes: the text and zero padding after it.
constexpr size_t kAwayFileSize = 250;
// The longest text that still ends within the file.
constexpr int kAwayMaxChars = 249;

// Away (400) and extended away (500); null for any other kind.
const char* AwayFileOf(uint16_t kind);
const char* AwayCaptionOf(uint16_t kind);

// The text an away file holds: its first 250 bytes, up to the first zero byte.
std::string AwayTextOf(const uint8_t* bytes, size_t size);
// The file for a text: at most 249 of its characters, padded with zeros to 250 bytes.
std::vector<uint8_t> AwayFileBytes(const std::string& text);

constexpr const char* kNewsFile = "news.dat";
constexpr const char* kOldNewsFile = "news.old";
constexpr size_t kNewsChunk = 1000;
// A news file is a page of text; beyond this much the rest is not shown, so that a huge or
// damaged file cannot hold the dialog up.
constexpr size_t kNewsMaxBytes = 64 * 1024;

// The news text from a file read in chunks of 1000 bytes until a read returns nothing (or
// the bound is reached). `read` fills at most `max` bytes and returns how many. Each chunk
// counts up to its first zero byte, as a text.
std::string ReadNews(const std::function<size_t(uint8_t* buf, size_t max)>& read);

}  // namespace rollo
