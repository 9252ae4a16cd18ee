// Published Noise test vectors, copied as they are from the cacophony set (cacophony.txt of
// the Haskell cacophony project, as carried by the Rust "snow" library's tests/vectors):
// the two suites we speak. Prologue "John Galt"; the payloads are the set's six quotations.
// Only the messages are replayed, byte for byte, as the libraries that replay the set do.
#pragma once

namespace noise_vectors {

struct Message {
  const char* payload;
  const char* ciphertext;
};

struct Vector {
  const char* protocol;
  const char* prologue;
  const char* initStatic;
  const char* initEphemeral;
  const char* respStatic;
  const char* respEphemeral;  // empty for a one-way pattern
  Message messages[6];
};

constexpr const char* kPrologue = "4a6f686e2047616c74";

const Vector kIK = {
    "Noise_IK_25519_ChaChaPoly_SHA256",
    kPrologue,
    "e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1",
    "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
    "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893",
    "bbdb4cdbd309f1a1f2e1456967fe288cadd6f712d65dc7b7793d5e63da6b375b",
    {{"4c756477696720766f6e204d69736573",
      "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c7944718da798efbcd91528520204f904b9bd"
      "6c7413dccdc214d951e15253e39987f18146e8cd0873654207148333479d4d16c289f0294b29960a72f48e0b7bba2e89"
      "083169825e59642148d492020664ccf7"},
     {"4d757272617920526f746862617264",
      "95ebc60d2b1fa672c1f46a8aa265ef51bfe38e7ccb39ec5be34069f1448088435361e70b2ed446e6c9ec387d1d6b3b84"
      "0f194e373979d241b203c4acafccf5"},
     {"462e20412e20486179656b", "050e9f3c8fac16b68dbce8f8c4bfbf6617c897f9ada4aa29aa19c8"},
     {"4361726c204d656e676572", "344233a6cabb7141d80f3da2fedc311d9646bbb0f505afe403a667"},
     {"4a65616e2d426170746973746520536179",
      "62cdeeb172ad7ade7aa7d9e069da5790f12331bfa00177787a1d0810c67dc3b2b4"},
     {"457567656e2042f6686d20766f6e2042617765726b",
      "029bead1b40992327044d409d9a1f3ad8f36c3c452775d557e18bbeb2e8dfcead32d514024"}},
};

const Vector kK = {
    "Noise_K_25519_ChaChaPoly_SHA256",
    kPrologue,
    "e61ef9919cde45dd5f82166404bd08e38bceb5dfdfded0a34c8df7ed542214d1",
    "893e28b9dc6ca8d611ab664754b8ceb7bac5117349a4439a6b0569da977c464a",
    "4a3acbfdb163dec651dfa3194dece676d437029c62a408b4c5ea9114246e4893",
    "",
    {{"4c756477696720766f6e204d69736573",
      "ca35def5ae56cec33dc2036731ab14896bc4c75dbb07a61f879f8e3afa4c794418467a8f8358c37e189cac4aa41dadaa"
      "6573febe24d52f366661eaa09018ab2c"},
     {"4d757272617920526f746862617264", "e1a9bb158e6b0ac7e1d0907b52cbba5deffc834f315bb46d259b892191a9ab"},
     {"462e20412e20486179656b", "307c62740fe0ea34cd04c82d485c080d9fe626cc4be50d6891c55d"},
     {"4361726c204d656e676572", "0096d1705d8e078cd2f6d27a4411defbf99e6eef6d1de7992a35c4"},
     {"4a65616e2d426170746973746520536179",
      "fa0a021154663c491da9af10b88cad02008f06163f3abfe409b2f7b3171f084b93"},
     {"457567656e2042f6686d20766f6e2042617765726b",
      "f689e1baf168dfbe6f7a61418c78062b4a657323b5104f62f53375adaae067edaa9e9ac0f2"}},
};

}  // namespace noise_vectors
