/*
 * Decodes a game record from raw bytes, then derives from it the dialog texts and whether its
 * server can be joined. Decoding goes through a local copy, so the caller sees either a complete
 * record or zeros. The address stays in memory order throughout, which lets both the formatter and
 * the check take its first octet from byte 0 on any host.
 */
#include "proto/game.h"

#include <cstdio>
#include <cstring>

#include "proto/bytes.h"
#include "proto/status.h"

namespace proto {

bool ReadGameInfo(const void* bytes, size_t size, GAME_INFO* out) {
  std::memset(out, 0, sizeof *out);
  if (size < sizeof(GAME_INFO)) return false;
  proto::Reader r(bytes, sizeof(GAME_INFO));
  GAME_INFO g;
  r.bytes(&g.address, sizeof g.address);  // kept in network byte order, as sent
  // Signed and 32 bits wide, so negative values and values above 65535 survive to be refused by
  // JoinableServer.
  g.port = r.i32();
  r.text(g.serverName, sizeof g.serverName);
  r.text(g.mapName, sizeof g.mapName);
  r.text(g.gameName, sizeof g.gameName);
  g.ping = r.u32();
  g.maxPlayers = r.u32();
  g.players = r.u32();
  if (r.failed()) return false;
  *out = g;
  return true;
}

std::string DottedAddress(uint32_t networkOrder) {
  uint8_t b[4];
  std::memcpy(b, &networkOrder, sizeof b);
  char text[16];
  snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

bool JoinableServer(const GAME_INFO& info) {
  uint8_t b[4];
  std::memcpy(b, &info.address, sizeof b);
  // The first octet alone decides here: 1 to 223 pass.
  if (b[0] == 0 || b[0] >= 224) return false;  // "this network", multicast, reserved, broadcast
  return info.port >= 1 && info.port <= 65535;
}

GameDialog GameDialogFor(uint16_t status) {
  if (status == STATUS_QUAKE2) return GameDialog::kQuake2;
  if (status == STATUS_SUBSPACE) return GameDialog::kSubSpace;
  return GameDialog::kNone;
}

namespace {
// strnlen stops at the field's width, so a text without a NUL is taken whole and never read past.
std::string Field(const char* text, size_t width) { return std::string(text, strnlen(text, width)); }
}  // namespace

GameTexts TextsOf(const GAME_INFO& info) {
  GameTexts t;
  t.server = Field(info.serverName, sizeof info.serverName);
  t.game = Field(info.gameName, sizeof info.gameName);
  t.map = Field(info.mapName, sizeof info.mapName);
  // Shared by both formats; the longer, two 11-character integers with a slash and NUL, needs 24.
  char text[40];
  snprintf(text, sizeof text, ":%d", static_cast<int>(info.port));
  t.address = DottedAddress(info.address) + text;
  snprintf(text, sizeof text, "%d/%d", static_cast<int>(info.players), static_cast<int>(info.maxPlayers));
  t.users = text;
  return t;
}

}  // namespace proto
