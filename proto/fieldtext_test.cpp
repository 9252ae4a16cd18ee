// Display clean-up of fixed-size text fields: the table of cases, and a field of exactly its
// size on the heap so any read or write past it trips the sanitizer.
#include "proto/fieldtext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "proto/search.h"
#include "proto/strip_cases.h"

namespace {

class ExactField {
 public:
  explicit ExactField(const std::string& bytes) : size_(bytes.size()), data_(new char[bytes.size()]) {
    std::memcpy(data_.get(), bytes.data(), size_);
  }
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  std::string Bytes() const { return std::string(data_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

TEST(StripField, Table) {
  for (const StripCase& c : kStripCases) {
    SCOPED_TRACE(c.name);
    ExactField f(c.field);
    proto::StripField(f.data(), f.size());
    std::string after = f.Bytes();
    // The text, then nothing but zeros to the end of the field.
    std::string expected = c.shown + std::string(f.size() - c.shown.size(), '\0');
    EXPECT_EQ(after, expected);
  }
}

TEST(StripField, ZeroSizeAndNullTouchNothing) {
  char guard[2] = {'\x01', 'x'};
  proto::StripField(guard, 0);
  EXPECT_EQ(guard[0], '\x01');
  proto::StripField(nullptr, 8);
}

TEST(StripSearchInfo, CleansEveryTextFieldAndKeepsTheNumber) {
  SEARCH_INFO_STRUCT s;
  std::memset(&s, 'x', sizeof s);
  s.number = 77;
  s.nick[0] = '\x01';
  s.email[3] = '\0';
  proto::StripSearchInfo(&s);
  EXPECT_EQ(s.number, 77u);
  EXPECT_STREQ(s.email, "xxx");
  EXPECT_EQ(std::string(s.nick), " " + std::string(sizeof s.nick - 2, 'x'));
  EXPECT_EQ(std::strlen(s.firstName), sizeof s.firstName - 1);
  EXPECT_EQ(std::strlen(s.lastName), sizeof s.lastName - 1);
}

}  // namespace
