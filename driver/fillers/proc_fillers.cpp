// Process start: the exit events of the clone family and the execs, and the
// pieces of the process description the scheduler fillers share.
//
// The system-call exit path records only the parent's side of a clone and
// failed execs; the child's side and every successful exec come from the
// fork and exec tracepoints (sched_fillers.cpp).
//
// User memory of the observed task is hostile: every area and array is
// bounded by STR_STORAGE_SIZE and read without faulting; an unreadable one
// gives an empty parameter, not a dropped event. (A collection that fills
// the whole scratch page is more than one parameter may hold: the encoder
// refuses it as a full buffer.)
#include "fillers/proc_fillers.h"

#include "fillers/conversions.h"
#include "fillers/filler_helpers.h"
#include "fillers/fillers.h"
#include "ppm_events/ppm_events.h"

using namespace filler;

namespace {

constexpr unsigned long kOverlayMagic = 0x794c7630;
constexpr size_t kCloneArgsSize = 88;  // struct clone_args, version 2

// Page counts to KiB.
constexpr unsigned kPageToKbShift = KERN_PAGE_SHIFT - 10;

// clang-format off
struct CgroupController {
  const char* name;
  int index;  // the kernel's controller index
};
constexpr CgroupController kCgroupControllers[] = {
    {"cpuset",      0},
    {"cpu",         1},
    {"cpuacct",     2},
    {"io",          3},
    {"memory",      4},
    {"devices",     5},
    {"freezer",     6},
    {"net_cls",     7},
    {"perf_event",  8},
    {"net_prio",    9},
    {"hugetlb",    10},
    {"pids",       11},
    {"rdma",       12},
    {"misc",       13},
    {"dmem",       14},
};
// clang-format on
static_assert(sizeof(kCgroupControllers) / sizeof(kCgroupControllers[0]) == 15);
constexpr bool controllers_in_index_order() {
  for (int i = 0; i < 15; i++)
    if (kCgroupControllers[i].index != i) return false;
  return true;
}
static_assert(controllers_in_index_order());

uint32_t cstr_len(const char* s) {
  uint32_t n = 0;
  while (s[n] != '\0') n++;
  return n;
}

bool is_clone_family(uint32_t type) {
  return type == PPME_CLONE_X || type == PPME_FORK_X || type == PPME_VFORK_X || type == PPME_CLONE3_X;
}

uint64_t positive(long v) { return v < 0 ? 0 : uint64_t(v); }

uint64_t timespec_ns(int64_t sec, long nsec) {
  return uint64_t(sec) * 1000000000ull + uint64_t(nsec);
}

// A byte buffer built in the scratch page, which is larger than one
// parameter may be: cut to fit a parameter, its last byte still a NUL, so a
// long command line, environment or group list shortens the record instead
// of losing it.
int push_scratch_bytes(EventArgs* args, char* buf, uint32_t len) {
  if (len >= PPM_MAX_ARG_SIZE) {
    len = PPM_MAX_ARG_SIZE - 1;
    buf[len - 1] = '\0';
  }
  return val_to_ring(args, ptr(buf), len, false, 0);
}

// exe = the first string of the len bytes in str_storage (whose last byte
// is a NUL), args = the rest.
int push_split_cmdline(EventArgs* args, uint32_t len) {
  char* buf = reinterpret_cast<char*>(args->str_storage);
  uint32_t e = 0;
  while (e < len && buf[e] != '\0') e++;
  if (e < len) e++;  // its NUL
  PUSH(val_to_ring(args, ptr(buf), 0, false, 0));
  return push_scratch_bytes(args, buf + e, len - e);
}

int push_empty_cmdline(EventArgs* args) {
  PUSH(val_to_ring(args, ptr(""), 0, false, 0));
  return push_empty_param(args);
}

// Copies the user area [start, end), at most STR_STORAGE_SIZE bytes, into
// str_storage with its last byte set to NUL. Returns the length, 0 when
// the area is empty or unreadable.
uint32_t copy_area(EventArgs* args, uint64_t start, uint64_t end) {
  uint32_t len = uint32_t(end - start);
  if (len > STR_STORAGE_SIZE) len = STR_STORAGE_SIZE;
  if (len == 0 || ppm_copy_from_user(args->str_storage, start, len) != 0) return 0;
  args->str_storage[len - 1] = '\0';
  return len;
}

// Step 2 of the process start on the path that reads the task's own
// argument area: the address space and the area's end are required.
int require_arg_area(const kern_mm* mm, const char* no_mm_line, const char* no_end_line) {
  if (mm == nullptr) {
    kern_printk_deferred(KERN_LEVEL_INFO, no_mm_line);
    return FILL_FATAL;
  }
  if (kern_mm_arg_end(mm) == 0) {
    kern_printk_deferred(KERN_LEVEL_INFO, no_end_line);
    return FILL_FATAL;
  }
  return FILL_OK;
}

// flags, uid, gid, vtid, vpid, pidns_init_start_ts of a clone-family exit.
int push_clone_identity(EventArgs* args, kern_task* task, int64_t ret) {
  uint64_t requested = 0;
  switch (args->event_type) {
    case PPME_CLONE_X:
      requested = args->args[0];
      break;
    case PPME_CLONE3_X: {
      uint64_t clone_args[kCloneArgsSize / 8];
      if (ppm_copy_from_user(clone_args, args->args[0], kCloneArgsSize) == 0)
        requested = clone_args[0];
      break;
    }
    default:  // fork and vfork take no flags
      break;
  }
  uint32_t flags = convert_clone_flags(requested);

  kern_rcu_read_lock();
  const kern_cred* cred = kern_task_cred_rcu(task);
  const kern_user_ns* user_ns = kern_cred_user_ns(cred);
  const uint32_t uid = kern_from_kuid_munged(user_ns, kern_cred_euid(cred));
  const uint32_t gid = kern_from_kgid_munged(user_ns, kern_cred_egid(cred));
  kern_pid_ns* init_ns = kern_init_pid_ns();
  kern_pid_ns* ns = kern_task_active_pid_ns(task);
  kern_pid_ns* for_children = kern_task_pid_ns_for_children(task);
  if (ns != init_ns || (for_children != nullptr && for_children != init_ns))
    flags |= PPM_CL_CHILD_IN_PIDNS;
  const int32_t vtid = kern_task_pid_nr_ns(task, KERN_PIDTYPE_PID, ns);
  const int32_t vpid = kern_task_pid_nr_ns(task, KERN_PIDTYPE_TGID, ns);
  uint64_t init_start = 0;
  if (ret == 0) {
    kern_task* reaper = kern_pid_ns_child_reaper(ns);
    if (reaper != nullptr) init_start = kern_task_start_time(reaper);
  }
  kern_rcu_read_unlock();

  PUSH(val_to_ring(args, flags, 0, false, 0));
  PUSH(val_to_ring(args, uid, 0, false, 0));
  PUSH(val_to_ring(args, gid, 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(vtid)), 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(vpid)), 0, false, 0));
  return val_to_ring(args, init_start, 0, false, 0);
}

}  // namespace

// ---- Shared routines -----------------------------------------------------------

MmCounters mm_counters_kb(const kern_task* task) {
  const kern_mm* mm = kern_task_mm(task);
  if (mm == nullptr) return {0, 0, 0};
  uint64_t rss = positive(kern_get_mm_counter(mm, KERN_MM_FILEPAGES)) +
                 positive(kern_get_mm_counter(mm, KERN_MM_ANONPAGES)) +
                 positive(kern_get_mm_counter(mm, KERN_MM_SHMEMPAGES));
  uint64_t swap = positive(kern_get_mm_counter(mm, KERN_MM_SWAPENTS));
  return {uint32_t(uint64_t(kern_mm_total_vm(mm)) << kPageToKbShift),
          uint32_t(rss << kPageToKbShift), uint32_t(swap << kPageToKbShift)};
}

uint32_t accumulate_argv_or_env(uint64_t uptr, char* dst) {
  if (uptr == 0) {
    dst[0] = '\0';
    return 0;
  }
  // The walk runs with preemption off, and the array is the caller's: its
  // work is bounded, not only its output. A readable string adds at least
  // its NUL, so readable strings end the walk at the buffer's size; the
  // caps below only stop arrays of strings that cannot be read.
  uint32_t len = 0, failures = 0;
  size_t failed_bytes = 0;
  // Pointers come in blocks, one copy each; once a block cannot be read
  // whole (the array may end just before a hole) they come one at a time.
  uint64_t block[16];
  uint32_t block_len = 16, have = 0, next = 0;
  for (uint32_t i = 0; i < ARGV_WALK_MAX_POINTERS; i++) {
    if (next == have) {
      const uint64_t at = uptr + 8 * uint64_t(i);
      uint32_t want = ARGV_WALK_MAX_POINTERS - i < block_len ? ARGV_WALK_MAX_POINTERS - i
                                                             : block_len;
      if (ppm_copy_from_user(block, at, 8 * want) != 0) {
        if (want == 1 || ppm_copy_from_user(block, at, 8) != 0) break;
        block_len = want = 1;
      }
      have = want;
      next = 0;
    }
    const uint64_t str = block[next++];
    if (str == 0) break;
    size_t read = 0;
    long n = ppm_strncpy_from_user_counted(dst + len, str, STR_STORAGE_SIZE - len, &read);
    if (n > 0) {
      len += uint32_t(n);
      if (len >= STR_STORAGE_SIZE) break;  // an array that never ends stops here
    } else {
      failed_bytes += read;
      if (++failures >= ARGV_WALK_MAX_FAILURES || failed_bytes >= ARGV_WALK_MAX_FAILED_BYTES)
        break;
    }
  }
  if (len == 0) {
    dst[0] = '\0';
    return 0;
  }
  dst[len - 1] = '\0';
  return len;
}

int append_cgroup(const char* name, int index, char* dst, int32_t* remaining) {
  if (*remaining <= 0) return 1;
  kern_cgroup* cgroup = kern_task_cgroup(kern_current(), index);
  if (cgroup == nullptr) return 1;
  const int64_t name_len = cstr_len(name);
  int path = kern_cgroup_path(cgroup, dst, size_t(*remaining));
  const bool unknown = path < 0;
  const int64_t path_len = unknown ? 2 : path;
  if (int64_t(*remaining) < name_len + path_len + 2) return 1;
  if (unknown)
    __builtin_memcpy(dst + name_len + 1, "NA", 2);
  else
    __builtin_memmove(dst + name_len + 1, dst, size_t(path_len));
  __builtin_memcpy(dst, name, size_t(name_len));
  dst[name_len] = '=';
  dst[name_len + 1 + path_len] = '\0';
  *remaining -= int32_t(name_len + path_len + 2);
  return 0;
}

uint32_t ppm_get_tty() {
  kern_task* task = kern_current();
  kern_tty* tty = nullptr;
  if (kern_task_tty_nofault(task, &tty) != 0 || tty == nullptr) return 0;
  int index = 0;
  kern_tty_driver* driver = nullptr;
  if (kern_tty_index_nofault(tty, &index) != 0 || kern_tty_driver_nofault(tty, &driver) != 0 ||
      driver == nullptr)
    return 0;
  int major = 0, minor_start = 0;
  if (kern_tty_driver_major_nofault(driver, &major) != 0 ||
      kern_tty_driver_minor_start_nofault(driver, &minor_start) != 0)
    return 0;
  return encode_dev_number(KERN_MKDEV(major, uint32_t(minor_start) + uint32_t(index)));
}

int ppm_get_overlay_layer(const kern_file* file) {
  if (file == nullptr) return PPM_OVERLAY_NONE;
  const kern_dentry* dentry = kern_file_dentry(file);
  if (dentry == nullptr) return PPM_OVERLAY_NONE;
  const kern_super_block* sb = kern_dentry_sb(dentry);
  if (sb == nullptr || kern_sb_magic(sb) != kOverlayMagic) return PPM_OVERLAY_NONE;
  const kern_dentry* upper = kern_d_inode(dentry) ? kern_ovl_dentry_upper(dentry) : nullptr;
  const kern_inode* upper_inode = upper ? kern_d_inode(upper) : nullptr;
  return upper_inode && kern_inode_ino(upper_inode) != 0 ? PPM_OVERLAY_UPPER : PPM_OVERLAY_LOWER;
}

int push_cmdline_area(EventArgs* args, uint64_t start, uint64_t end) {
  uint32_t len = copy_area(args, start, end);
  return len == 0 ? push_empty_cmdline(args) : push_split_cmdline(args, len);
}

int push_task_figures(EventArgs* args, kern_task* task, kern_task* limits_of) {
  kern_rcu_read_lock();
  kern_task* parent = kern_task_real_parent(task);
  const int32_t ptid = parent ? kern_task_pid(parent) : 0;
  kern_rcu_read_unlock();
  const MmCounters mem = mm_counters_kb(task);
  char comm[16];
  kern_get_task_comm(comm, task);

  PUSH(val_to_ring(args, uint64_t(int64_t(kern_task_pid(task))), 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(kern_task_tgid(task))), 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(ptid)), 0, false, 0));
  PUSH(push_empty_param(args));  // cwd is not collected
  PUSH(val_to_ring(args, kern_task_rlimit(limits_of, KERN_RLIMIT_NOFILE), 0, false, 0));
  PUSH(val_to_ring(args, kern_task_maj_flt(task), 0, false, 0));
  PUSH(val_to_ring(args, kern_task_min_flt(task), 0, false, 0));
  PUSH(val_to_ring(args, mem.vm_size, 0, false, 0));
  PUSH(val_to_ring(args, mem.vm_rss, 0, false, 0));
  PUSH(val_to_ring(args, mem.vm_swap, 0, false, 0));
  return val_to_ring(args, ptr(comm), 0, false, 0);
}

int push_cgroups(EventArgs* args) {
  char* list = reinterpret_cast<char*>(args->str_storage);
  int32_t remaining = int32_t(STR_STORAGE_SIZE);
  list[0] = '\0';
  kern_rcu_read_lock();
  for (const CgroupController& c : kCgroupControllers)
    if (append_cgroup(c.name, c.index, list + (STR_STORAGE_SIZE - uint32_t(remaining)),
                      &remaining) != 0)
      break;
  kern_rcu_read_unlock();
  return push_scratch_bytes(args, list, STR_STORAGE_SIZE - uint32_t(remaining));
}

int push_area(EventArgs* args, uint64_t start, uint64_t end) {
  uint32_t len = copy_area(args, start, end);
  if (len == 0) return push_empty_param(args);
  return push_scratch_bytes(args, reinterpret_cast<char*>(args->str_storage), len);
}

int push_exec_identity(EventArgs* args) {
  kern_task* task = kern_current();
  const uint32_t tty = ppm_get_tty();

  kern_rcu_read_lock();
  const int32_t vpgid = kern_task_pgrp_nr_ns(task, kern_task_active_pid_ns(task));
  const int32_t pgid = kern_task_pgrp_nr_ns(task, kern_init_pid_ns());
  const kern_user_ns* user_ns = kern_cred_user_ns(kern_task_cred_rcu(task));
  const uint32_t loginuid = kern_from_kuid(user_ns, kern_audit_get_loginuid(task));
  kern_mm* mm = kern_task_mm(task);
  kern_file* exe = mm ? kern_get_mm_exe_file(mm) : nullptr;
  kern_rcu_read_unlock();

  uint32_t flags = 0;
  uint64_t ino = 0, ctime = 0, mtime = 0;
  const char* exepath = nullptr;
  if (exe != nullptr) {
    if (const kern_inode* inode = kern_file_inode(exe)) {
      if (kern_file_inode_permission(exe, KERN_MAY_WRITE | KERN_MAY_NOT_BLOCK) == 0 ||
          kern_file_inode_owner_or_capable(exe))
        flags |= PPM_EXE_WRITABLE;
      const kern_dentry* dentry = kern_file_dentry(exe);
      if (dentry && kern_dentry_is_root(dentry)) {
        const char* name = kern_dentry_name(dentry);
        const char prefix[] = "memfd:";
        int i = 0;
        while (i < 6 && name[i] == prefix[i]) i++;
        if (i == 6) flags |= PPM_EXE_FROM_MEMFD;
      }
      int layer = ppm_get_overlay_layer(exe);
      if (layer == PPM_OVERLAY_UPPER) flags |= PPM_EXE_UPPER_LAYER;
      if (layer == PPM_OVERLAY_LOWER) flags |= PPM_EXE_LOWER_LAYER;
      ino = kern_inode_ino(inode);
      int64_t sec;
      long nsec;
      kern_inode_get_ctime(inode, &sec, &nsec);
      ctime = timespec_ns(sec, nsec);
      kern_inode_get_mtime(inode, &sec, &nsec);
      mtime = timespec_ns(sec, nsec);
    }
    exepath = kern_d_path(exe, reinterpret_cast<char*>(args->str_storage), int(STR_STORAGE_SIZE));
    kern_fput(exe);
  }

  const kern_cred* cred = kern_get_task_cred(task);
  const uint64_t cap_inheritable = kern_cred_cap_inheritable(cred) & PPM_CAP_MASK;
  const uint64_t cap_permitted = kern_cred_cap_permitted(cred) & PPM_CAP_MASK;
  const uint64_t cap_effective = kern_cred_cap_effective(cred) & PPM_CAP_MASK;
  const kern_user_ns* cred_ns = kern_cred_user_ns(cred);
  const uint32_t uid = kern_from_kuid_munged(cred_ns, kern_cred_euid(cred));
  const uint32_t gid = kern_from_kgid_munged(cred_ns, kern_cred_egid(cred));
  kern_put_cred(cred);

  PUSH(val_to_ring(args, tty, 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(vpgid)), 0, false, 0));
  PUSH(val_to_ring(args, loginuid, 0, false, 0));
  PUSH(val_to_ring(args, flags, 0, false, 0));
  PUSH(val_to_ring(args, cap_inheritable, 0, false, 0));
  PUSH(val_to_ring(args, cap_permitted, 0, false, 0));
  PUSH(val_to_ring(args, cap_effective, 0, false, 0));
  PUSH(val_to_ring(args, ino, 0, false, 0));
  PUSH(val_to_ring(args, ctime, 0, false, 0));
  PUSH(val_to_ring(args, mtime, 0, false, 0));
  PUSH(val_to_ring(args, uid, 0, false, 0));
  PUSH(val_to_ring(args, ptr(exepath), 0, false, 0));
  PUSH(val_to_ring(args, uint64_t(int64_t(pgid)), 0, false, 0));
  return val_to_ring(args, gid, 0, false, 0);
}

// ---- The filler --------------------------------------------------------------------

int f_proc_startupdate(EventArgs* args) {
  const int64_t ret = int64_t(kern_regs_return_value(args->regs));
  const uint32_t type = args->event_type;
  const bool is_exec = type == PPME_EXECVE_X || type == PPME_EXECVEAT_X;
  if (ret == 0 && is_exec) return FILL_SKIP;
  kern_task* task = kern_current();

  // 1. res; 2. the command line.
  PUSH(val_to_ring(args, uint64_t(ret), 0, false, 0));
  if (ret < 0) {
    if (is_exec) {
      const uint64_t argv = args->args[type == PPME_EXECVE_X ? 1 : 2];
      const uint32_t n = accumulate_argv_or_env(argv, reinterpret_cast<char*>(args->str_storage));
      PUSH(n == 0 ? push_empty_cmdline(args) : push_split_cmdline(args, n));
    } else {
      PUSH(push_empty_cmdline(args));
    }
  } else {
    const kern_mm* mm = kern_task_mm(task);
    PUSH(require_arg_area(mm, "quorl: f_proc_startupdate drop, mm=NULL\n",
                          "quorl: f_proc_startupdate drop, mm->arg_end=NULL\n"));
    PUSH(push_cmdline_area(args, kern_mm_arg_start(mm), kern_mm_arg_end(mm)));
  }

  // 3, 4.
  PUSH(push_task_figures(args, task, task));
  PUSH(push_cgroups(args));

  // 5.
  if (is_clone_family(type)) return push_clone_identity(args, task, ret);
  if (!is_exec) return FILL_OK;

  // 6.
  if (ret < 0) {
    const uint64_t envp = args->args[type == PPME_EXECVE_X ? 2 : 3];
    const uint32_t n = accumulate_argv_or_env(envp, reinterpret_cast<char*>(args->str_storage));
    PUSH(n == 0 ? push_empty_param(args)
                : push_scratch_bytes(args, reinterpret_cast<char*>(args->str_storage), n));
  } else {
    const kern_mm* mm = kern_task_mm(task);
    PUSH(push_area(args, kern_mm_env_start(mm), kern_mm_env_end(mm)));
  }
  PUSH(push_exec_identity(args));
  if (type == PPME_EXECVE_X) return val_to_ring(args, args->args[0], 0, true, 0);
  return FILL_OK;
}
