// Parameter encoder and the no-fault user copies.
#include "ppm_events/ppm_events.h"

#include "tables/event_table.h"

namespace {

// Length slot of parameter i.
inline uint8_t* len_slot(EventArgs* args, uint32_t i) { return args->param_area + 2 * i; }
inline uint8_t* data_pos(EventArgs* args) { return args->param_area + args->data_offset; }

int too_many_args(EventArgs* args) {
  kern_printk_deferred(KERN_LEVEL_ERR,
                       "quorl: (%u)val_to_ring: too many arguments for event #%u, type=%u, "
                       "curarg=%u, nargs=%u tid:%u\n",
                       kern_smp_processor_id(), args->nevents, args->event_type, args->curarg,
                       args->nargs, (unsigned)kern_task_pid(kern_current()));
  // The header sits just before the length area.
  const uint8_t* rec = args->param_area - sizeof(EventHeader);
  for (int i = 0; i < 4; i++)
    kern_printk_deferred(KERN_LEVEL_INFO, "quorl: %*ph\n", 8, rec + 8 * i);
  return FILL_FATAL;
}

// Bounded kernel string copy: at most room bytes including the terminator.
// Returns the bytes stored including the NUL.
uint32_t kernel_strscpy(uint8_t* dst, const char* src, uint32_t room) {
  uint32_t i = 0;
  for (; i + 1 < room && src[i] != '\0'; i++) dst[i] = uint8_t(src[i]);
  dst[i] = '\0';
  return i + 1;
}

// Strings (STRING, PATH, DIRFD_PATH). Returns the encoded length.
uint32_t encode_string(uint8_t* dst, uint64_t val, uint32_t room, bool user_mem) {
  if (val == 0) return 0;
  if (user_mem) {
    long n = ppm_strncpy_from_user(reinterpret_cast<char*>(dst), val, room);
    if (n < 0) return 0;
    dst[room - 1] = '\0';
    return uint32_t(n);
  }
  return kernel_strscpy(dst, reinterpret_cast<const char*>(uintptr_t(val)), room);
}

// Byte buffers. Returns FILL_OK with *n set, or FILL_BUFFER_FULL.
int encode_bytes(EventArgs* args, uint8_t* dst, uint64_t val, uint32_t len, uint32_t room,
                 bool user_mem, uint32_t* n) {
  *n = 0;
  if (val == 0 || len == 0) return FILL_OK;
  if (!user_mem) {
    const uint8_t* src = reinterpret_cast<const uint8_t*>(uintptr_t(val));
    if (args->apply_snaplen) {
      uint32_t k = compute_snaplen(args, src, len);
      if (k < len) len = k;
    }
    if (len >= room) return FILL_BUFFER_FULL;
    __builtin_memcpy(dst, src, len);
    *n = len;
    return FILL_OK;
  }
  // User memory: the first 16 bytes come in before the snapshot length is
  // decided, so the policy can look at them.
  uint32_t first = len < 16 ? len : 16;
  if (first >= room) return FILL_BUFFER_FULL;
  if (!args->apply_snaplen) {
    // No policy to consult: the buffer, cut to the room, in one copy.
    const uint32_t keep = len < room ? len : room;
    if (ppm_copy_from_user(dst, val, keep) == 0) *n = keep;
    return FILL_OK;
  }
  if (uint32_t k; snaplen_without_data(args, &k)) {
    // A keep length known before the bytes: one copy of what the two
    // below would read (the first 16 bytes at least), kept as they keep.
    uint32_t keep = len;
    if (len > 16) keep = k < len ? (room < k ? room : k) : (len < room ? len : room);
    const uint32_t read = keep > first ? keep : first;
    if (ppm_copy_from_user(dst, val, read) == 0) *n = keep;
    return FILL_OK;
  }
  if (ppm_copy_from_user(dst, val, first) != 0) return FILL_OK;
  if (len <= 16) {
    *n = len;
    return FILL_OK;
  }
  uint32_t keep;
  uint32_t k = args->apply_snaplen ? compute_snaplen(args, dst, 16) : len;
  if (args->apply_snaplen && k < len)
    keep = room < k ? room : k;
  else
    keep = len < room ? len : room;  // a user buffer that does not fit is cut
  if (keep > 16 && ppm_copy_from_user(dst + 16, val + 16, keep - 16) != 0) return FILL_OK;
  *n = keep;
  return FILL_OK;
}

int invalid_type(EventArgs* args, uint32_t declared) {
  kern_printk_deferred(KERN_LEVEL_ERR,
                       "quorl: val_to_ring: invalid argument type %d. Event %u (%s) might have "
                       "less parameters than what has been declared in nparams\n",
                       (int)declared, args->event_type, g_event_info[args->event_type].name);
  return FILL_FATAL;
}

}  // namespace

int val_to_ring_generic(EventArgs* args, uint64_t val, uint32_t len, bool user_mem,
                        uint8_t alt_index) {
  if (args->curarg >= args->nargs) return too_many_args(args);
  if (args->data_room == 0) return FILL_BUFFER_FULL;
  uint32_t room = args->data_room < PPM_MAX_ARG_SIZE ? args->data_room : PPM_MAX_ARG_SIZE;

  const ParamInfo& param = g_event_info[args->event_type].params[args->curarg];
  uint32_t type = param.type;
  uint32_t plen = 0;
  if (type == PTYPE_DYNAMIC) {
    if (param.info.dyn == nullptr) {
      put_u16(len_slot(args, args->curarg), 0);
      return invalid_type(args, PTYPE_DYNAMIC);
    }
    if (alt_index >= param.ninfo) return FILL_FATAL;
    *data_pos(args) = alt_index;
    args->data_offset += 1;
    args->data_room -= 1;
    room -= 1;
    plen = 1;
    type = param.info.dyn[alt_index].type;
  }

  uint8_t* dst = data_pos(args);
  uint32_t n = 0;
  switch (type) {
    case PTYPE_S8: case PTYPE_U8: case PTYPE_SIGNAL: case PTYPE_FLAG_BITS8: case PTYPE_ENUM8:
      if (room < 1) return FILL_BUFFER_FULL;
      *dst = uint8_t(val);
      n = 1;
      break;
    case PTYPE_S16: case PTYPE_U16: case PTYPE_SYSCALL_ID: case PTYPE_FLAG_BITS16:
    case PTYPE_ENUM16:
      if (room < 2) return FILL_BUFFER_FULL;
      put_u16(dst, uint16_t(val));
      n = 2;
      break;
    case PTYPE_S32: case PTYPE_U32: case PTYPE_FLAG_BITS32: case PTYPE_UID: case PTYPE_GID:
    case PTYPE_SIGNAL_SET: case PTYPE_FILE_MODE: case PTYPE_ENUM32:
      if (room < 4) return FILL_BUFFER_FULL;
      put_u32(dst, uint32_t(val));
      n = 4;
      break;
    case PTYPE_S64: case PTYPE_U64: case PTYPE_RESULT: case PTYPE_FD: case PTYPE_PID:
    case PTYPE_DURATION: case PTYPE_TIMESTAMP:
      if (room < 8) return FILL_BUFFER_FULL;
      put_u64(dst, val);
      n = 8;
      break;
    case PTYPE_STRING: case PTYPE_PATH: case PTYPE_DIRFD_PATH:
      if (room == 0) return FILL_BUFFER_FULL;  // only a dynamic index can use it all
      n = encode_string(dst, val, room, user_mem);
      break;
    case PTYPE_BYTES: {
      int res = encode_bytes(args, dst, val, len, room, user_mem, &n);
      if (res != FILL_OK) return res;
      break;
    }
    case PTYPE_SOCKADDR: case PTYPE_CONN_TUPLE: case PTYPE_POLL_FDS:
      if (val == 0) break;
      if (len >= room) return FILL_BUFFER_FULL;
      if (user_mem) {
        if (ppm_copy_from_user(dst, val, len) == 0) n = len;
      } else {
        __builtin_memcpy(dst, reinterpret_cast<const void*>(uintptr_t(val)), len);
        n = len;
      }
      break;
    default:
      return invalid_type(args, param.type);
  }

  put_u16(len_slot(args, args->curarg), uint16_t(plen + n));
  args->data_offset += n;
  args->data_room -= n;
  args->curarg++;
  return FILL_OK;
}

int push_empty_param(EventArgs* args) {
  if (args->curarg >= args->nargs) return too_many_args(args);
  put_u16(len_slot(args, args->curarg), 0);
  args->curarg++;
  return FILL_OK;
}

size_t ppm_copy_from_user(void* dst, uint64_t src, size_t n) {
  return kern_copy_from_user_nofault(dst, src, n);
}

namespace {

// One no-fault piece of a string copy: true when all n bytes came in.
bool copy_piece(char* dst, uint64_t src, size_t n) {
  return kern_copy_from_user_nofault(dst, src, n) == 0;
}

constexpr size_t kWord = 8;
// Steps start at this many bytes and double up to kMaxStep: a path takes
// one or two copies, and what is read past the terminator is less than
// one step.
constexpr size_t kFirstStep = 64;
constexpr size_t kMaxStep = 1024;
static_assert(kFirstStep % kWord == 0 && kMaxStep % kWord == 0 && KERN_PAGE_SIZE % kMaxStep == 0);

// Non-zero when a byte of v is zero; its lowest set bit lies in the first
// zero byte (higher bits may be set by borrows, never lower ones).
constexpr uint64_t has_zero(uint64_t v) {
  return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
}

// Index of the first NUL in p[0, n), or n.
size_t find_nul(const char* p, size_t n) {
  size_t i = 0;
  for (; i + kWord <= n; i += kWord) {
    uint64_t w;
    __builtin_memcpy(&w, p + i, kWord);
    if (const uint64_t z = has_zero(w)) return i + size_t(__builtin_ctzll(z)) / 8;
  }
  for (; i < n; i++)
    if (p[i] == '\0') return i;
  return n;
}

}  // namespace

long ppm_strncpy_from_user_counted(char* dst, uint64_t src, size_t n, size_t* read) {
  *read = 0;
  if (n == 0) return 0;
  long res = long(n);
  size_t done = 0;
  size_t width = kFirstStep;
  while (done < n) {
    // Steps end on a word boundary of the source and never pass a page's
    // end: a string that ends on a page's last byte costs no fault on the
    // unreadable page after it.
    const uint64_t at = src + done;
    const size_t to_page = KERN_PAGE_SIZE - (at & (KERN_PAGE_SIZE - 1));
    size_t step = width - (at & (kWord - 1));
    if (step > to_page) step = to_page;
    if (step > n - done) step = n - done;
    size_t got = step;
    if (!copy_piece(dst + done, at, step)) {
      // Part of the step may lie past the terminator in memory that faults
      // at a finer grain than a page (a memory-tag granule): take it a byte
      // at a time, so that only a byte of the string itself fails the copy.
      got = 0;
      while (got < step && copy_piece(dst + done + got, at + got, 1))
        if (dst[done + got++] == '\0') break;
    }
    const size_t i = find_nul(dst + done, got);
    if (i < got) {
      res = long(done + i + 1);
      done += i + 1;
      break;
    }
    done += got;
    if (got < step) {
      res = -1;
      break;
    }
    if (width < kMaxStep) width *= 2;
  }
  *read = done;
  return res;
}

long ppm_strncpy_from_user(char* dst, uint64_t src, size_t n) {
  size_t read;
  return ppm_strncpy_from_user_counted(dst, src, n, &read);
}
