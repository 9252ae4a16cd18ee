// The writer's compressor: greedy LZ77 over hash chains with the format's four recent
// distances, then per block of symbols two length-limited Huffman codes written the way the
// format stores code widths (a small code over running differences, with runs).
#include "proto/ace/acepack.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "proto/ace/acefmt.h"
#include "proto/bytes.h"

namespace acepack {

namespace {

// The window size also reaches the reader: Compress reports it as this value minus 10, so 16 goes
// out as 6.
constexpr int kDicBits = 16;  // a window every ACE 1.0 reader accepts
constexpr uint32_t kWindow = uint32_t{1} << kDicBits;
constexpr int kMaxCodeWidth = 11;
constexpr int kPreWidth = 7;
constexpr int kMainCodes = 284;
constexpr int kLenCodes = 255;
constexpr int kMaxLenCode = 254;      // lengths beyond base + 254 are split
// The symbol count of a block is written in 15 bits, and 32767 is the largest number they hold.
constexpr size_t kBlockSymbols = 32767;
// Upper bound on the earlier positions tried at one place; a higher value may find longer matches
// but takes more time.
constexpr int kChain = 96;

// Bits fill a 32-bit word from its top down, and each full word goes out in little-endian order.
// The first eight bits written therefore end up in the fourth byte of the output, not the first.
class BitWriter {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      word_ = (word_ << 1) | ((value >> i) & 1);
      if (++filled_ == 32) Flush();
    }
  }
  // Pads the last word with zero bits, since Flush only runs on a full one. The buffer is moved
  // out, so this must be the last call on the writer.
  std::vector<uint8_t> Finish() {
    while (filled_ != 0) Put(0, 1);
    Put(0, 32);  // a spare word: decoders peek ahead of the last code
    return std::move(out_);
  }

 private:
  void Flush() {
    uint8_t b[4];
    proto::PutLE(b, word_, 4);
    out_.insert(out_.end(), b, b + 4);
    word_ = 0;
    filled_ = 0;
  }
  std::vector<uint8_t> out_;
  uint32_t word_ = 0;
  int filled_ = 0;
};

// Huffman code widths for the frequencies, none above maxWidth, at least two symbols used.
std::vector<uint8_t> Widths(std::vector<uint32_t> freq, int maxWidth) {
  const size_t n = freq.size();
  size_t used = 0;
  for (uint32_t f : freq) used += f != 0;
  // A block without matches has no length codes at all, yet its tree is still written. Unused
  // symbols from the front get frequency 1 until two are in use, so each of them has a width of at
  // least 1.
  for (size_t i = 0; used < 2 && i < n; ++i)
    if (freq[i] == 0) {
      freq[i] = 1;
      ++used;
    }
  for (;;) {
    struct Node {
      uint64_t weight;
      int index;
    };
    // priority_queue keeps the largest on top; the reversed comparison brings up the lightest node
    // instead.
    auto cmp = [](const Node& a, const Node& b) { return a.weight > b.weight; };
    std::priority_queue<Node, std::vector<Node>, decltype(cmp)> heap(cmp);
    // Leaves take indices 0 to n - 1 and joined nodes those from n on. Joining n leaves makes at
    // most n - 1 nodes, so 2 * n places are enough.
    std::vector<int> parent(2 * n, -1);
    int next = static_cast<int>(n);
    for (size_t i = 0; i < n; ++i)
      if (freq[i]) heap.push({freq[i], static_cast<int>(i)});
    while (heap.size() > 1) {
      const Node a = heap.top();
      heap.pop();
      const Node b = heap.top();
      heap.pop();
      parent[a.index] = next;
      parent[b.index] = next;
      heap.push({a.weight + b.weight, next++});
    }
    std::vector<uint8_t> widths(n, 0);
    int longest = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!freq[i]) continue;
      int depth = 0;
      // A symbol's width is its distance from the root, the one node whose parent stays -1.
      // Frequencies 1, 1, 2, 4 give widths 3, 3, 2, 1.
      for (int p = parent[i]; p != -1; p = parent[p]) ++depth;
      widths[i] = static_cast<uint8_t>(depth);
      longest = std::max(longest, depth);
    }
    if (longest <= maxWidth) return widths;
    // Too deep a tree is built again from halved frequencies, which flattens it. The | 1 keeps a
    // used symbol from dropping to zero and losing its code. At worst all reach 1, where the 284
    // main symbols need 9 bits, within the limit of 11, so the loop ends.
    for (uint32_t& f : freq)
      if (f) f = (f >> 1) | 1;
  }
}

// The code of each symbol, as the reader's table assigns them.
std::vector<uint32_t> Codes(int maxWidth, int count, std::vector<uint8_t> widths) {
  std::vector<uint16_t> table;
  ace::MakeCodes(maxWidth, count, &widths, &table);
  std::vector<uint32_t> codes(widths.size(), 0);
  std::vector<bool> seen(widths.size(), false);
  for (size_t p = 0; p < table.size(); ++p) {
    const uint16_t s = table[p];
    // kNoSymbol has to be ruled out first, because it would index far past the end of seen.
    if (s == ace::kNoSymbol || seen[s]) continue;
    seen[s] = true;
    // A symbol fills a run of table slots that share its code as their top bits, so its first slot
    // is the code followed by zeros. With maxWidth 11, a symbol of width 3 first seen at slot 1536
    // has the code 1536 >> 8 = 6, binary 110.
    codes[s] = static_cast<uint32_t>(p >> (maxWidth - widths[s]));
  }
  return codes;
}

// Writes a code's widths and returns the codes to write its symbols with.
std::vector<uint32_t> PutTree(BitWriter& bits, int maxWidth, int numCodes,
                              const std::vector<uint32_t>& freq, std::vector<uint8_t>* widthsOut) {
  std::vector<uint8_t> w = Widths(freq, maxWidth);
  w.resize(numCodes + 1, 0);
  int count = 0;
  int minW = 99, maxV = 0;
  for (int i = 0; i <= numCodes; ++i)
    if (w[i]) {
      count = i + 1;
      minW = std::min<int>(minW, w[i]);
    }
  // Subtracting lower makes the smallest used width 1 and leaves 0 free to mean an unused symbol.
  // Widths 5, 0, 7 give lower 4 and the values 1, 0, 3.
  const int lower = minW - 1;
  std::vector<int> v(count);
  for (int i = 0; i < count; ++i) {
    v[i] = w[i] ? w[i] - lower : 0;
    maxV = std::max(maxV, v[i]);
  }
  // One number with two uses: the modulus of the differences and the symbol that announces a run.
  // Differences stay below it, so the two cannot be confused. For the values 1, 0, 3 it is 4, and
  // the steps are 1, 3, 3.
  const int upper = maxV + 1;

  // Running differences modulo upper; four or more zero steps in a row go as one run.
  struct PreSym {
    int sym;
    int run;
  };
  std::vector<PreSym> seq;
  for (int i = 0; i < count;) {
    const int d = i == 0 ? v[0] : (v[i] - v[i - 1] + upper) % upper;
    if (d == 0) {
      // A run's length is stored as run - 4 in four bits, hence 4 to 19. Of 25 zero steps, 19 go
      // as one run and the other 6 as a second. Shorter runs fall through and are written as
      // single zeros.
      int run = 0;
      while (i + run < count && run < 19 &&
             (i + run == 0 ? v[0] : (v[i + run] - v[i + run - 1] + upper) % upper) == 0)
        ++run;
      if (run >= 4) {
        seq.push_back({upper, run});
        i += run;
        continue;
      }
    }
    seq.push_back({d, 0});
    ++i;
  }
  std::vector<uint32_t> preFreq(upper + 1, 0);
  for (const PreSym& p : seq) ++preFreq[p.sym];
  std::vector<uint8_t> preW = Widths(preFreq, kPreWidth);
  preW.resize(16, 0);
  const std::vector<uint32_t> preCodes = Codes(kPreWidth, upper + 1, preW);

  // The reader needs these fields in this order: the counts and bounds first, then upper + 1
  // widths of three bits for the small code, and only then the differences written with that code.
  // kPreWidth is 7 because three bits hold no more.
  bits.Put(static_cast<uint32_t>(count - 1), 9);
  bits.Put(static_cast<uint32_t>(lower), 4);
  bits.Put(static_cast<uint32_t>(upper), 4);
  for (int i = 0; i <= upper; ++i) bits.Put(preW[i], 3);
  for (const PreSym& p : seq) {
    bits.Put(preCodes[p.sym], preW[p.sym]);
    if (p.sym == upper) bits.Put(static_cast<uint32_t>(p.run - 4), 4);
  }
  *widthsOut = w;
  return Codes(maxWidth, count, w);
}

// One literal or one match. Symbols 0 to 255 are the bytes themselves, 256 to 259 pick a recent
// distance, and from 260 on they give the bit width of a new distance.
struct Token {
  uint16_t sym;       // main code
  uint8_t extraBits;  // distance bits after it
  uint32_t extra;
  int16_t len;        // length code, or -1
};

// The shortest match allowed at a distance; length codes count up from it. Distances are held less
// one throughout, so 0 means the byte just before.
int LenBase(uint32_t dist) { return dist <= 255 ? 2 : dist <= 8191 ? 3 : 4; }

std::vector<Token> Tokens(const std::vector<uint8_t>& data) {
  std::vector<Token> out;
  const size_t n = data.size();
  // head holds the latest position for a hash and prev links each position to the one before it
  // with the same hash. Different bytes may share a hash, so candidates are still compared byte by
  // byte.
  std::vector<int32_t> head(1 << 15, -1), prev(n, -1);
  auto hash = [&](size_t i) {
    return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & 0x7FFF;
  };
  // The newest distance sits at index 3, while slots count from the newest: slot 0 is recent[3].
  uint32_t recent[4] = {0, 0, 0, 0};
  // from + l may run past at, so a match can overlap the bytes it produces; a long run of zeros
  // becomes a match on the byte just before.
  auto matchLen = [&](size_t at, size_t from, size_t limit) {
    size_t l = 0;
    while (l < limit && data[from + l] == data[at + l]) ++l;
    return l;
  };
  size_t i = 0;
  auto insert = [&](size_t at) {
    if (at + 2 < n) {
      const int h = hash(at);
      prev[at] = head[h];
      head[h] = static_cast<int32_t>(at);
    }
  };
  while (i < n) {
    // The longest match possible is 258, the largest base of 4 plus 254. Smaller bases are cut to
    // their own maximum below.
    const size_t limit = std::min<size_t>(n - i, 2 + kMaxLenCode + 2);
    // Recent distances first: they cost no distance bits.
    int repSlot = -1;
    size_t repLen = 0;
    for (int slot = 0; slot < 4; ++slot) {
      const uint32_t d = recent[3 - slot];
      // The distance would reach back before the start of the data.
      if (d + 1 > i) continue;
      // For a recent distance the base depends on the slot, not on the distance; the length code
      // below must subtract the same base.
      const size_t base = slot > 1 ? 3 : 2;
      const size_t l = std::min(matchLen(i, i - d - 1, limit), base + kMaxLenCode);
      if (l >= base && l > repLen) {
        repLen = l;
        repSlot = slot;
      }
    }
    size_t bestLen = 0;
    uint32_t bestDist = 0;
    if (i + 2 < n) {
      int chain = kChain;
      for (int32_t c = head[hash(i)]; c >= 0 && chain-- > 0; c = prev[c]) {
        const uint32_t d = static_cast<uint32_t>(i - c - 1);
        // The chain only leads further back, so everything after this candidate is out of the
        // window too.
        if (d >= kWindow) break;
        const size_t base = LenBase(d);
        const size_t l = std::min(matchLen(i, c, limit), base + kMaxLenCode);
        // Strictly longer, so the nearest of equal matches wins. The base grows with distance:
        // three equal bytes at distance 9000 are no match, since 4 are needed there.
        if (l >= base && l > bestLen) {
          bestLen = l;
          bestDist = d;
        }
      }
    }
    size_t take = 1;
    // A recent distance wins even when it is one byte shorter: 5 bytes beat a new match of 6, but
    // not one of 7.
    if (repSlot >= 0 && repLen + 1 >= bestLen) {
      const uint32_t d = recent[3 - repSlot];
      // Moves the used distance to the newest place and closes the gap. With 9, 7, 5, 3 and slot
      // 2, the 7 is taken and the list becomes 9, 5, 3, 7.
      for (int k = 3 - repSlot; k < 3; ++k) recent[k] = recent[k + 1];
      recent[3] = d;
      out.push_back({static_cast<uint16_t>(256 + repSlot), 0, 0,
                     static_cast<int16_t>(repLen - (repSlot > 1 ? 3 : 2))});
      take = repLen;
    } else if (bestLen > 0) {
      int width = 0;
      while (width < 32 && (bestDist >> width) != 0) ++width;
      // The symbol gives the width, so the top bit is implied and only the bits below it are
      // written. Distance 100 has width 7: symbol 267, then 100 - 64 = 36 in six bits.
      const uint8_t extraBits = static_cast<uint8_t>(width < 2 ? 0 : width - 1);
      const uint32_t extra = width < 2 ? 0 : bestDist - (uint32_t{1} << (width - 1));
      std::memmove(recent, recent + 1, 3 * sizeof recent[0]);
      recent[3] = bestDist;
      out.push_back({static_cast<uint16_t>(260 + width), extraBits, extra,
                     static_cast<int16_t>(bestLen - LenBase(bestDist))});
      take = bestLen;
    } else {
      out.push_back({data[i], 0, 0, -1});
    }
    // Every position covered is entered, so later matches can start inside this one. It comes
    // after the search, or a position would find itself.
    for (size_t k = 0; k < take; ++k) insert(i + k);
    i += take;
  }
  return out;
}

}  // namespace

std::vector<uint8_t> Compress(const std::vector<uint8_t>& data, uint16_t* params) {
  *params = kDicBits - 10;
  const std::vector<Token> tokens = Tokens(data);
  BitWriter bits;
  size_t at = 0;
  // Runs at least once, so empty data still yields a block with both trees and a count of zero.
  // Each block has its own codes, but matches and recent distances carry on across blocks.
  do {
    const size_t end = std::min(tokens.size(), at + kBlockSymbols);
    std::vector<uint32_t> mainFreq(kMainCodes, 0), lenFreq(kLenCodes, 0);
    for (size_t k = at; k < end; ++k) {
      ++mainFreq[tokens[k].sym];
      if (tokens[k].len >= 0) ++lenFreq[tokens[k].len];
    }
    std::vector<uint8_t> mainW, lenW;
    const std::vector<uint32_t> mainCodes = PutTree(bits, kMaxCodeWidth, kMainCodes, mainFreq, &mainW);
    const std::vector<uint32_t> lenCodes = PutTree(bits, kMaxCodeWidth, kLenCodes, lenFreq, &lenW);
    bits.Put(static_cast<uint32_t>(end - at), 15);
    for (size_t k = at; k < end; ++k) {
      const Token& t = tokens[k];
      // Symbol, distance bits, then length: the order is part of the stream.
      bits.Put(mainCodes[t.sym], mainW[t.sym]);
      if (t.extraBits) bits.Put(t.extra, t.extraBits);
      if (t.len >= 0) bits.Put(lenCodes[t.len], lenW[t.len]);
    }
    at = end;
  } while (at < tokens.size());
  return bits.Finish();
}

std::vector<uint8_t> MainHeader(uint16_t flags) {
  // The trailing zero (an empty advert) and the four reserved bytes of file headers are not
  // needed by the format's descriptions, but Debian's unace refuses headers without them.
  uint8_t body[27];
  // The fields below must add up to exactly the 27 bytes of body, which is not cleared beforehand
  // and is checksummed whole.
  proto::Writer w(body, sizeof body);
  w.u8(0);
  w.u16(flags);
  w.bytes("**ACE**", 7);
  w.u8(10);  // needs a version 1.0 reader
  w.u8(10);  // made as by version 1.0
  w.u8(2);   // Win32
  w.u8(0);   // first volume
  w.u32(0x5A210000);
  w.zeros(8);
  w.u8(0);
  std::vector<uint8_t> out(4);
  // The checksum covers the body only, not itself or the size that follows it.
  proto::PutLE(out.data(), ace::Crc32(body, sizeof body) & 0xFFFF, 2);
  proto::PutLE(out.data() + 2, sizeof body, 2);
  out.insert(out.end(), body, body + sizeof body);
  return out;
}

RawEntry MakeEntry(const File& f, Method method) {
  RawEntry e;
  e.name = f.name;
  std::replace(e.name.begin(), e.name.end(), '/', '\\');
  e.origSize = static_cast<uint32_t>(f.data.size());
  e.dosTime = f.dosTime;
  e.attributes = f.attributes;
  // Taken over the original bytes, since the reader checks it after decoding.
  e.crc = ace::Crc32(f.data.data(), f.data.size());
  // Empty files are always stored. Other data stays compressed when asked for, even if the result
  // is larger than the input.
  if (method == Method::kCompressed && !f.data.empty()) {
    e.method = ace::kMethodLz77;
    e.quality = 3;  // normal
    e.packed = Compress(f.data, &e.params);
  } else {
    e.packed = f.data;
  }
  e.packSize = static_cast<uint32_t>(e.packed.size());
  return e;
}

// Writes the fields as they stand, without checking them against each other or the data, so the
// tests can build entries with false sizes or checksums. The header's own checksum is still
// computed to match.
std::vector<uint8_t> EntryBytes(const RawEntry& e) {
  std::vector<uint8_t> body(3 + 8 + 20 + e.name.size() + 4);
  proto::Writer w(body.data(), body.size());
  w.u8(1);
  w.u16(e.flags);
  w.u32(e.packSize);
  w.u32(e.origSize);
  w.u32(e.dosTime);
  w.u32(e.attributes);
  w.u32(e.crc);
  w.u8(e.method);
  w.u8(e.quality);
  w.u16(e.params);
  w.u16(0);
  w.u16(static_cast<uint16_t>(e.name.size()));
  w.bytes(e.name.data(), e.name.size());
  w.zeros(4);
  std::vector<uint8_t> out(4);
  proto::PutLE(out.data(), ace::Crc32(body.data(), body.size()) & 0xFFFF, 2);
  proto::PutLE(out.data() + 2, body.size(), 2);
  out.insert(out.end(), body.begin(), body.end());
  // The packed bytes follow the header and count neither in its size nor in its checksum.
  out.insert(out.end(), e.packed.begin(), e.packed.end());
  return out;
}

// Entries follow the main header back to back, with nothing to mark the end.
std::vector<uint8_t> Build(const std::vector<File>& files, Method method) {
  std::vector<uint8_t> out = MainHeader();
  for (const File& f : files) {
    const std::vector<uint8_t> entry = EntryBytes(MakeEntry(f, method));
    out.insert(out.end(), entry.begin(), entry.end());
  }
  return out;
}

}  // namespace acepack
