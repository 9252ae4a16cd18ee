/*
 * Maps a packet type to its route with one stateless switch, so the answer depends on the argument
 * alone.
 */
#include "talk/route.h"

#include "proto/records.h"

namespace talk {

Route RouteOf(uint16_t type) {
  switch (type) {
    case PK_FILE_DECLINED:
    case PK_FILE_ACCEPTED:
    case PK_CHAT_DECLINED:
    case PK_CHAT_ACCEPTED:
      return Route::kCommand;
    case PK_CHAT_KEY:
    case PK_CHAT_AWAY:
    case PK_CHAT_BACK:
      return Route::kCommandKey;
    case PK_XFER_NEXT:
    case PK_XFER_BLOCK:
    case PK_XFER_LAST:
    case PK_XFER_SKIP:
    case PK_XFER_ENTRY:
    case PK_XFER_DONE:
    case PK_LIST_REQUEST:
    case PK_XFER_ERROR:
      return Route::kTransfer;
    // A type not listed above reaches no window, since RoutePeerPacket sends nothing for kNone.
    default:
      return Route::kNone;
  }
}

}  // namespace talk
