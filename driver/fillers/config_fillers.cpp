// Exit events of the kernel-module calls, keyctl, quotactl, bpf and
// fsconfig.
//
// keyctl's four argument parameters are dynamic: each operation decides
// which arguments are numbers and which are user strings (kKeyctlForms).
// quotactl decodes the quota records the caller passed or the kernel
// filled; those records are the event's substance, so one that cannot be
// read drops the event. Records are read into local storage of at most 72
// bytes.
#include "fillers/conversions.h"
#include "fillers/filler_helpers.h"
#include "fillers/fillers.h"
#include "ppm_events/ppm_events.h"

using namespace filler;

namespace {

// ---- keyctl ----------------------------------------------------------------

// How one argument is shown: the number (keyctl_dynamic_param entry 0), the
// user string it points to (entry 1), or the number 0.
enum KeyArg : uint8_t { K0, KI, KS };
constexpr uint8_t kKeyctlNumber = 0;
constexpr uint8_t kKeyctlString = 1;

struct KeyctlForm {
  KeyArg arg[4];  // arg2 .. arg5, the call's arguments 1 to 4
};

// clang-format off
// By operation (KEYCTL_*); operations past the table show four zeros.
constexpr KeyctlForm kKeyctlForms[] = {
    /*  0 GET_KEYRING_ID       */ {{KI, KI, K0, K0}},
    /*  1 JOIN_SESSION_KEYRING */ {{KS, K0, K0, K0}},
    /*  2 UPDATE               */ {{KI, KI, KI, K0}},
    /*  3 REVOKE               */ {{KI, K0, K0, K0}},
    /*  4 CHOWN                */ {{KI, KI, KI, K0}},
    /*  5 SETPERM              */ {{KI, KI, K0, K0}},
    /*  6 DESCRIBE             */ {{KI, KI, KI, K0}},
    /*  7 CLEAR                */ {{KI, K0, K0, K0}},
    /*  8 LINK                 */ {{KI, KI, K0, K0}},
    /*  9 UNLINK               */ {{KI, KI, K0, K0}},
    /* 10 SEARCH               */ {{KI, KS, KS, KI}},
    /* 11 READ                 */ {{KI, KI, KI, K0}},
    /* 12 INSTANTIATE          */ {{KI, KI, KI, KI}},
    /* 13 NEGATE               */ {{KI, KI, KI, K0}},
    /* 14 SET_REQKEY_KEYRING   */ {{KI, K0, K0, K0}},
    /* 15 SET_TIMEOUT          */ {{KI, KI, K0, K0}},
    /* 16 ASSUME_AUTHORITY     */ {{KI, K0, K0, K0}},
    /* 17 GET_SECURITY         */ {{KI, KI, KI, K0}},
    /* 18 SESSION_TO_PARENT    */ {{K0, K0, K0, K0}},
    /* 19 REJECT               */ {{KI, KI, KI, KI}},
    /* 20 INSTANTIATE_IOV      */ {{KI, KI, KI, KI}},
    /* 21 INVALIDATE           */ {{KI, K0, K0, K0}},
    /* 22 GET_PERSISTENT       */ {{KI, KI, K0, K0}},
    /* 23 DH_COMPUTE           */ {{KI, KI, KI, KI}},
    /* 24 PKEY_QUERY           */ {{KI, KI, KS, K0}},
    /* 25 PKEY_ENCRYPT         */ {{KI, KS, KI, KI}},
    /* 26 PKEY_DECRYPT         */ {{KI, KS, KI, KI}},
    /* 27 PKEY_SIGN            */ {{KI, KS, KI, KI}},
    /* 28 PKEY_VERIFY          */ {{KI, KS, KI, KI}},
    /* 29 RESTRICT_KEYRING     */ {{KI, KS, KS, K0}},
    /* 30 MOVE                 */ {{KI, KI, KI, KI}},
    /* 31 CAPABILITIES         */ {{KI, KI, K0, K0}},
    /* 32 WATCH_KEY            */ {{KI, KI, KI, K0}},
};
// clang-format on
constexpr uint32_t kKeyctlOps = sizeof(kKeyctlForms) / sizeof(kKeyctlForms[0]);
static_assert(kKeyctlOps == 33, "KEYCTL_GET_KEYRING_ID .. KEYCTL_WATCH_KEY");
static_assert(kKeyctlForms[10].arg[1] == KS && kKeyctlForms[10].arg[3] == KI, "SEARCH");
static_assert(kKeyctlForms[18].arg[0] == K0, "SESSION_TO_PARENT takes no arguments");

int push_keyctl_arg(EventArgs* args, KeyArg form, uint64_t value) {
  switch (form) {
    case KI:
      return val_to_ring(args, value, 0, false, kKeyctlNumber);
    case KS:
      return val_to_ring(args, value, 0, true, kKeyctlString);
    case K0:
    default:
      return val_to_ring(args, 0, 0, false, kKeyctlNumber);
  }
}

// ---- quotactl --------------------------------------------------------------

// Event values of the commands (quotactl_cmds) that carry records.
constexpr uint32_t kQuotaOn = 0x1;
constexpr uint32_t kGetFmt = 0x4;
constexpr uint32_t kGetInfo = 0x8;
constexpr uint32_t kSetInfo = 0x10;
constexpr uint32_t kGetQuota = 0x20;
constexpr uint32_t kSetQuota = 0x40;
constexpr uint32_t kXGetQuota = 0x400;
constexpr uint32_t kXSetQlim = 0x800;
constexpr uint32_t kQfmtNotUsed = 0x1;

// The kernel's disk-quota block (struct if_dqblk).
constexpr uint32_t kDqblkSize = 72;
constexpr uint32_t kDqbBHardlimit = 0, kDqbBSoftlimit = 8, kDqbCurspace = 16;
constexpr uint32_t kDqbIHardlimit = 24, kDqbISoftlimit = 32;
constexpr uint32_t kDqbBtime = 48, kDqbItime = 56, kDqbValid = 64;
constexpr uint32_t QIF_BLIMITS = 0x1, QIF_SPACE = 0x2, QIF_ILIMITS = 0x4;
constexpr uint32_t QIF_BTIME = 0x10, QIF_ITIME = 0x20;

// The kernel's quota-info block (struct if_dqinfo).
constexpr uint32_t kDqinfoSize = 24;
constexpr uint32_t kDqiBgrace = 0, kDqiIgrace = 8, kDqiFlags = 16, kDqiValid = 20;
constexpr uint32_t IIF_BGRACE = 0x1, IIF_IGRACE = 0x2, IIF_FLAGS = 0x4;

// One field of a record, or 0 when the record's validity mask lacks bit.
inline uint64_t valid_field(const uint8_t* rec, uint32_t valid, uint32_t bit, uint32_t off,
                            int width) {
  return (valid & bit) ? get_le(rec + off, width) : 0;
}

// The seven disk-quota parameters, zero unless c gets or sets a quota.
int push_dqblk(EventArgs* args, uint32_t c, uint64_t uaddr) {
  uint8_t rec[kDqblkSize] = {};
  uint32_t valid = 0;
  if (c == kGetQuota || c == kSetQuota) {
    if (ppm_copy_from_user(rec, uaddr, sizeof(rec)) != 0) return FILL_INVALID_USER_MEMORY;
    valid = uint32_t(get_le(rec + kDqbValid, 4));
  }
  PUSH(push_u64(args, valid_field(rec, valid, QIF_BLIMITS, kDqbBHardlimit, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, QIF_BLIMITS, kDqbBSoftlimit, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, QIF_SPACE, kDqbCurspace, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, QIF_ILIMITS, kDqbIHardlimit, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, QIF_ILIMITS, kDqbISoftlimit, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, QIF_BTIME, kDqbBtime, 8)));
  return push_u64(args, valid_field(rec, valid, QIF_ITIME, kDqbItime, 8));
}

// The three quota-info parameters, zero unless c gets or sets the info.
int push_dqinfo(EventArgs* args, uint32_t c, uint64_t uaddr) {
  uint8_t rec[kDqinfoSize] = {};
  uint32_t valid = 0;
  if (c == kGetInfo || c == kSetInfo) {
    if (ppm_copy_from_user(rec, uaddr, sizeof(rec)) != 0) return FILL_INVALID_USER_MEMORY;
    valid = uint32_t(get_le(rec + kDqiValid, 4));
  }
  PUSH(push_u64(args, valid_field(rec, valid, IIF_BGRACE, kDqiBgrace, 8)));
  PUSH(push_u64(args, valid_field(rec, valid, IIF_IGRACE, kDqiIgrace, 8)));
  return push_u64(args, valid_field(rec, valid, IIF_FLAGS, kDqiFlags, 4));
}

// fsconfig commands (FSCONFIG_*) whose value the event shows.
constexpr uint32_t kFsconfigSetString = 1;
constexpr uint32_t kFsconfigSetBinary = 2;
constexpr uint32_t kFsconfigSetPath = 3;
constexpr uint32_t kFsconfigSetPathEmpty = 4;

}  // namespace

// ---- Kernel modules -----------------------------------------------------------

int f_sys_init_module_x(EventArgs* args) {
  const uint64_t* a = args->args;
  PUSH(push_u64(args, ret_of(args)));
  // No snapshot length: the image is kept as far as the record has room.
  PUSH(push_ubuf(args, a[0], uint32_t(a[1])));
  PUSH(push_u64(args, a[1]));
  return push_ustr(args, a[2]);
}

int f_sys_finit_module_x(EventArgs* args) {
  const uint64_t* a = args->args;
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32(a[0])));
  PUSH(push_ustr(args, a[1]));
  return push_u64(args, convert_finit_module_flags(a[2]));
}

int f_sys_delete_module_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  return push_u64(args, convert_delete_module_flags(args->args[1]));
}

// ---- keyctl ---------------------------------------------------------------------

int f_sys_keyctl_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const uint32_t op = convert_keyctl_operation(a[0]);
  PUSH(push_u64(args, i32(ret_of(args))));
  PUSH(push_u64(args, op));
  constexpr KeyctlForm kNone = {{K0, K0, K0, K0}};
  const KeyctlForm& form = op < kKeyctlOps ? kKeyctlForms[op] : kNone;
  for (int i = 0; i < 4; i++) PUSH(push_keyctl_arg(args, form.arg[i], a[1 + i]));
  return FILL_OK;
}

// ---- quotactl ---------------------------------------------------------------------

int f_sys_quotactl_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const uint32_t c = convert_quotactl_command(a[0]);
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, a[1]));
  // Quota on names the quota file in the address argument.
  PUSH(push_ustr(args, c == kQuotaOn ? a[3] : 0));
  PUSH(push_dqblk(args, c, a[3]));
  PUSH(push_dqinfo(args, c, a[3]));

  uint32_t fmt_out = kQfmtNotUsed;
  if (c == kGetFmt) {
    uint8_t raw[4];
    if (ppm_copy_from_user(raw, a[3], sizeof(raw)) != 0) return FILL_INVALID_USER_MEMORY;
    fmt_out = convert_quota_format(get_le(raw, 4));
  }
  PUSH(push_u64(args, fmt_out));
  PUSH(push_u64(args, c));
  PUSH(push_u64(args, convert_quotactl_type(a[0])));
  const bool has_id = c == kGetQuota || c == kSetQuota || c == kXGetQuota || c == kXSetQlim;
  PUSH(push_u64(args, has_id ? u32(a[2]) : 0));
  // For quota on, the id argument carries the format.
  return push_u64(args, c == kQuotaOn ? convert_quota_format(u32(a[2])) : kQfmtNotUsed);
}

// ---- bpf (also close and fchdir: the same two values) --------------------------------

int f_sys_bpf_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_u64(args, uint64_t(convert_bpf_command(args->args[0])));
}

// ---- fsconfig ---------------------------------------------------------------------

int f_sys_fsconfig_x(EventArgs* args) {
  const uint64_t* a = args->args;
  const int64_t ret = int64_t(ret_of(args));
  const uint32_t cmd = convert_fsconfig_command(a[1]);
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_u64(args, i32(a[0])));
  PUSH(push_u64(args, cmd));
  PUSH(push_ustr(args, a[2]));
  if (ret >= 0 && cmd == kFsconfigSetBinary) {
    PUSH(push_ubuf(args, a[3], uint32_t(a[4])));
    PUSH(push_empty_param(args));
  } else if (ret >= 0 && (cmd == kFsconfigSetString || cmd == kFsconfigSetPath ||
                          cmd == kFsconfigSetPathEmpty)) {
    PUSH(push_empty_param(args));
    PUSH(push_ustr(args, a[3]));
  } else {
    PUSH(push_empty_param(args));
    PUSH(push_empty_param(args));
  }
  return push_u64(args, a[4]);
}
