// Cases of the contact pane shared by the native test of its logic and the test of the painted
// pane and its commands under Wine.
#pragma once
#include <cstdint>

#include "roster/pane.h"

// The ping bar of an online contact that answered: its width and colour for a round trip.
struct PingBarCase {
  uint32_t roundTrip;
  int32_t width;
  rollo::Brush brush;
};

inline const PingBarCase kPingBarCases[] = {
    {0, 0, rollo::Brush::kGreenFill},    {39, 0, rollo::Brush::kGreenFill},    {359, 8, rollo::Brush::kGreenFill},
    {360, 9, rollo::Brush::kYellowFill}, {679, 16, rollo::Brush::kYellowFill}, {680, 17, rollo::Brush::kRedFill},
    {1000, 25, rollo::Brush::kRedFill},  {1001, 25, rollo::Brush::kRedFill},   {4000000000u, 25, rollo::Brush::kRedFill},
};

// Send E-mail on a contact: what reaches the shell (a mailto: address, or nothing) and what the
// member is told (nothing, or a note), when the mail program starts (`mailWorks`) or not.
struct EmailCase {
  const char* email;
  bool mailWorks;
  const char* opened;  // null: the shell is not asked
  const char* note;    // null: no message
};

inline const EmailCase kEmailCases[] = {
    {"", true, nullptr, rollo::kNoEmailText},
    {"a", true, nullptr, rollo::kNoEmailText},
    {"bob@example.com", true, "mailto:bob@example.com", nullptr},
    {"bob@example.com", false, "mailto:bob@example.com",
     "There was an error launching email program to send email to: bob@example.com"},
    {"bob@example.com?attach=c:\\secret", true, nullptr, rollo::kNoEmailText},
    {"\" -x\"@example.com", true, nullptr, rollo::kNoEmailText},
    {"x\"@a.com\" /evil", true, nullptr, rollo::kNoEmailText},
};
