// What happens when the first-fit scan finds nothing: compaction, moving blocks out to
// extended memory, purging; the two ways a block changes place; and resizing.
#include "errors/errors.h"
#include "mem_internal.h"
#include "memory/memory.h"

namespace {

// A block the move-out passes and purging may take: allocated, not a sentinel, not
// MEM_FIXED (the display keeps a pointer to its fixed off-screen block), and not the block
// that a resize or an extended lock is working on.
bool movable(int h) {
  uint8_t f = block_flags[h];
  if (f & (MEM_FREE | MEM_HEAD | MEM_END | MEM_FIXED)) return false;
  return h != mem_pinned;
}

// Copies count bytes from source to destination within one region. An upward move inside
// extended memory cannot go through the block move as one copy when the places overlap
// (it copies lowest first), so it goes in pieces from the top, none longer than the
// distance moved: no piece then reads bytes that an earlier piece has written.
void move_bytes(uint32_t destination, uint32_t source, uint32_t count) {
  uint32_t lower = destination < source ? destination : source;
  if (lower < MEM_EXT_BASE) {
    if (destination < source)
      mem_copy_ascending(destination, source, count);
    else
      mem_copy_descending(destination, source, count);
    return;
  }
  if (destination <= source) {
    mem_ext_move(destination, source, count);
    return;
  }
  uint32_t distance = destination - source;
  uint32_t rest = count;
  while (rest != 0) {
    uint32_t piece = rest < distance ? rest : distance;
    rest -= piece;
    if (mem_ext_move(destination + rest, source + rest, piece) != 0) return;
  }
}

}  // namespace

int mem_fallback(uint32_t size, int region) {
  uint32_t largest = mem_compact(region);
  if (largest >= size) return 1;
  uint32_t need = size - largest;
  return mem_make_room(need, region) >= need ? 1 : 0;
}

uint32_t mem_compact(int region) {
  uint32_t largest = 0;
  uint8_t h = mem_chain_head(region);
  if (block_flags[h] == 0) return 0;  // no arena
  while (!(block_flags[h] & MEM_END)) {
    uint8_t n = block_next[h];
    bool moved = false;
    if ((block_flags[h] & MEM_FREE) && !(block_flags[n] & MEM_FIXED)) {
      mem_shift(h, 1);
      moved = true;
    }
    if (block_flags[h] & MEM_FREE) {
      mem_merge_next(h);
      uint32_t size = mem_block_size(h);
      if (size > largest) largest = size;
    }
    // After a shift the same free block is looked at again in its new place.
    if (!moved) h = block_next[h];
  }
  return largest;
}

int mem_shift(BlockHandle h, int up) {
  if (up) {
    uint8_t n = block_next[h], p = block_prev[h];
    if (n >= MEM_HANDLES || p >= MEM_HANDLES || (block_flags[n] & (MEM_HEAD | MEM_END))) return 1;
    uint8_t nn = block_next[n];
    uint32_t d = block_addr[h];
    uint32_t s = block_addr[n];
    uint32_t count = mem_block_size(n);
    move_bytes(d, s, count);  // towards lower addresses: lowest bytes first
    block_addr[n] = d;
    block_addr[h] = d + count;
    block_next[p] = n;
    block_prev[n] = p;
    block_next[n] = uint8_t(h);
    block_prev[h] = n;
    block_next[h] = nn;
    if (nn < MEM_HANDLES) block_prev[nn] = uint8_t(h);
  } else {
    uint8_t p = block_prev[h], n = block_next[h];
    if (p >= MEM_HANDLES || n >= MEM_HANDLES || (block_flags[p] & (MEM_HEAD | MEM_END))) return 1;
    uint8_t pp = block_prev[p];
    uint32_t a = block_addr[p];
    uint32_t e = a + mem_block_size(h);
    uint32_t count = mem_block_size(p);
    move_bytes(e, a, count);  // towards higher addresses: highest bytes first
    block_addr[h] = a;
    block_addr[p] = e;
    if (pp < MEM_HANDLES) block_next[pp] = uint8_t(h);
    block_prev[h] = pp;
    block_next[h] = p;
    block_prev[p] = uint8_t(h);
    block_next[p] = n;
    block_prev[n] = p;
  }
  return 1;
}

uint32_t mem_make_room(uint32_t need, int region) {
  if (ext_chain == 0 || region != 0) return mem_purge(need);
  if (block_flags[0] == 0) return 0;
  uint32_t gained = 0;
  const uint8_t pass_flags[2] = {MEM_PURGEABLE, MEM_USED};
  for (int pass = 0; pass < 2; pass++) {
    uint8_t h = 0;
    while (!(block_flags[h] & MEM_END) && gained < need) {
      uint32_t s = mem_block_size(h);
      if ((block_flags[h] & pass_flags[pass]) && movable(h) && s != 0) {
        BlockHandle t = mem_find_free(s, 1);
        if (t < 0) {
          // Nothing smaller than what is lacking fits either: stop at once.
          if (uint64_t(s) + gained <= need) return gained;
        } else {
          mem_move_into(h, t, s);
          gained += s;
          // t now stands at h's old place, merged with free space (possibly vacant); its
          // link still leads to the block after that space.
          h = uint8_t(t);
        }
      }
      h = block_next[h];
      if (h >= MEM_HANDLES) break;
    }
    if (gained >= need) return gained;
  }
  return gained;
}

uint32_t mem_purge(uint32_t need) {
  uint32_t largest = 0;
  uint8_t h = ext_chain;
  if (block_flags[h] == 0) return 0;
  while (!(block_flags[h] & MEM_END) && largest < need) {
    // A cached block that no index entry holds cannot be freed (error 8): it is passed
    // over, so the walk never comes back to it for ever.
    if ((block_flags[h] & MEM_PURGEABLE) && movable(h) && mem_free(h) == 0) {
      largest = mem_compact(1);
      h = ext_chain;
      continue;
    }
    h = block_next[h];
    if (h >= MEM_HANDLES) break;
  }
  return largest;
}

void mem_move_into(BlockHandle h, BlockHandle t, uint32_t size) {
  block_flags[t] = MEM_USED;
  // Error 7 leaves t larger than size; h then owns the whole of t.
  mem_split(t, size);
  mem_ext_move(block_addr[t], block_addr[h], size);

  uint32_t addr = block_addr[h];
  block_addr[h] = block_addr[t];
  block_addr[t] = addr;
  // h and t lie in different chains, so they are never neighbours.
  uint8_t hp = block_prev[h], hn = block_next[h];
  uint8_t tp = block_prev[t], tn = block_next[t];
  block_prev[h] = tp;
  block_next[h] = tn;
  block_prev[t] = hp;
  block_next[t] = hn;
  if (tp < MEM_HANDLES) block_next[tp] = uint8_t(h);
  if (tn < MEM_HANDLES) block_prev[tn] = uint8_t(h);
  if (hp < MEM_HANDLES) block_next[hp] = uint8_t(t);
  if (hn < MEM_HANDLES) block_prev[hn] = uint8_t(t);

  mem_split(t, 0);
}

int mem_resize(BlockHandle h, uint32_t size) {
  if (h < 0 || h >= MEM_HANDLES) {
    error_report(ERR_BAD_HANDLE);
    return -1;
  }
  // Only an allocated block can be resized; a free block or a sentinel would be found by
  // its own search.
  if (block_flags[h] == 0 || (block_flags[h] & (MEM_FREE | MEM_HEAD | MEM_END))) {
    error_report(ERR_NOT_IN_USE);
    return -1;
  }
  if (size == 0)
    size = 16;
  else if (size > 0xFFFFFFF0u)
    size = 0xFFFFFFF0u;
  else
    size = (size + 15) & ~uint32_t(15);

  int saved_pin = mem_pinned;
  mem_pinned = h;
  int result = 0;
  for (;;) {
    if (mem_block_size(h) < size) mem_merge_next(h);
    mem_split(h, size);
    uint32_t have = mem_block_size(h);
    if (have >= size) break;
    int region = block_addr[h] >= MEM_EXT_BASE ? 1 : 0;
    BlockHandle t = mem_find_free(size - have, region);
    if (t < 0) {
      result = -1;
      break;
    }
    // The free block walks towards h one neighbour at a time; every block it passes,
    // h included, slides by t's size.
    while (block_next[h] != t) {
      if (block_addr[t] < block_addr[h])
        mem_shift(t, 1);
      else
        mem_shift(t, 0);
    }
  }
  mem_pinned = saved_pin;
  return result;
}
