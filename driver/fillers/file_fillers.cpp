// File and path fillers: the open family (with its enter events) and the
// calls that work on paths and file metadata.
//
// The open-family exit events describe the descriptor the call returned:
// its file's device and inode numbers, and in the flags whether the open
// created the file and which overlay layer it came from. Those come from
// one locked read of the calling task's descriptor table; a failed call
// (negative ret) has no descriptor and reports zeros.
#include "fillers/conversions.h"
#include "fillers/file_helpers.h"
#include "fillers/fillers.h"
#include "fillers/proc_fillers.h"

using namespace file_fillers;

// Each filler below writes one event's parameters in a fixed order, the result first on exit
// events, passing flag and mode arguments through the convert_ functions. An open-family exit
// calls lookup_fd_file_info with the returned descriptor and then uses that single copied record
// for the device and inode numbers as well as for the flags. The lookup takes the table lock,
// copies plain values and unlocks, so the fillers hold no pointer into the table. The path and
// metadata calls do no lookup and record only the result and arguments.
FdFileInfo lookup_fd_file_info(int64_t fd) {
  FdFileInfo info = {0, 0, PPM_OVERLAY_NONE, false};
  // A failed call, for example ret -2, leaves here without touching the lock, with zero numbers
  // and PPM_OVERLAY_NONE.
  if (fd < 0) return info;
  kern_files_struct* files = kern_task_files(kern_current());
  if (files == nullptr) return info;
  // The lock covers everything from the size check to the last field read. No reference is taken
  // on the file, so once the lock is dropped another thread sharing the table could close it and
  // the pointer must not be used.
  kern_files_lock(files);
  // The comparison is made in 64 bits before the narrowing cast. With a table of 1024 slots,
  // 0x100000003 is rejected here, whereas the cast alone would turn it into descriptor 3.
  kern_file* file =
      uint64_t(fd) < kern_files_max_fds(files) ? kern_files_fd(files, unsigned(fd)) : nullptr;
  if (file != nullptr) {
    // The layer and the created bit depend on the file alone, so they are filled in even when the
    // inode is null and both numbers stay 0.
    info.layer = ppm_get_overlay_layer(file);
    const kern_inode* inode = kern_file_inode(file);
    if (inode != nullptr) {
      info.ino = kern_inode_ino(inode);
      const kern_super_block* sb = kern_inode_sb(inode);
      // A missing super block gives device 0 but keeps the inode number already copied.
      info.dev = sb ? encode_dev_number(kern_sb_dev(sb)) : 0;
    }
    info.created = (kern_file_f_mode(file) & KERN_FMODE_CREATED) != 0;
  }
  // Nothing between the lock and this line returns early; a new exit path added there would have
  // to unlock too.
  kern_files_unlock(files);
  return info;
}

namespace {

// struct open_how, as openat2 takes it.
struct OpenHow {
  // Field order matters: read_open_how assigns by position, bytes 0 to 7 to flags, 8 to 15 to mode
  // and 16 to 23 to resolve.
  uint64_t flags;
  uint64_t mode;
  uint64_t resolve;
};
// The struct's size sets the length of the user copy, while the decoder builds exactly three
// 8-byte words. A fourth field or padding would make the two disagree, so the build stops instead.
static_assert(sizeof(OpenHow) == 24);

// The AT_FDCWD value of a directory argument whose high half is garbage.
constexpr int32_t kAtFdcwd = -100;

// The flags of an open-family exit: the request's, plus what the returned
// descriptor's file says about its creation and overlay layer.
uint32_t descriptor_flags(uint64_t raw, int64_t ret, const FdFileInfo& info) {
  uint32_t flags = convert_open_flags(raw);
  if (ret >= 0 && info.created) flags |= PPM_O_F_CREATED;
  // No test of ret is needed for the layer: the record of a negative descriptor holds
  // PPM_OVERLAY_NONE, so neither bit is added.
  if (info.layer == PPM_OVERLAY_UPPER) flags |= PPM_FD_UPPER_LAYER;
  if (info.layer == PPM_OVERLAY_LOWER) flags |= PPM_FD_LOWER_LAYER;
  return flags;
}

[[nodiscard]] int push_dev_ino(EventArgs* args, const FdFileInfo& info) {
  PUSH(push_u64(args, info.dev));
  return push_u64(args, info.ino);
}

// linkat's directories go whole unless their low half is AT_FDCWD.
uint64_t linkat_dir(uint64_t arg) {
  // 0x00000000FFFFFF9C has the low half -100 and comes out as 0xFFFFFFFFFFFFFF9C, while
  // 0x100000005 passes through with its high half intact. The other calls use i32_arg, which would
  // cut the latter to 5.
  return int32_t(uint32_t(arg)) == kAtFdcwd ? uint64_t(int64_t(kAtFdcwd)) : arg;
}

[[nodiscard]] bool read_open_how(uint64_t uaddr, OpenHow* how) {
  uint8_t raw[sizeof(OpenHow)];
  // On an unreadable record the caller's struct is left unwritten, so callers must check the
  // result before using it.
  if (ppm_copy_from_user(raw, uaddr, sizeof(raw)) != 0) return false;
  uint64_t w[3] = {};
  // Assembles little-endian words: bytes 41 02 followed by six zeros give 0x241. Each byte is
  // widened to 64 bits first, because shifting a plain int by up to 56 would be undefined.
  for (int i = 0; i < 3; i++)
    for (int b = 0; b < 8; b++) w[i] |= uint64_t(raw[i * 8 + b]) << (8 * b);
  *how = {w[0], w[1], w[2]};
  return true;
}

}  // namespace

// ---- the open family ----------------------------------------------------------

int f_sys_open_e(EventArgs* args) {
  PUSH(push_ustr(args, args->args[0]));
  PUSH(push_u64(args, convert_open_flags(args->args[1])));
  // The flags go along with the mode because open's third argument is meaningful only when the
  // flags ask for creation; otherwise the caller need not have set it.
  return push_u64(args, convert_open_creation_mode(args->args[1], args->args[2]));
}

int f_sys_open_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_ustr(args, args->args[0]));
  // One lookup serves both the flags and the numbers. Looking up twice could mix two files if
  // another thread closed and reused the descriptor in between.
  const FdFileInfo info = lookup_fd_file_info(ret);
  PUSH(push_u64(args, descriptor_flags(args->args[1], ret, info)));
  PUSH(push_u64(args, convert_open_creation_mode(args->args[1], args->args[2])));
  return push_dev_ino(args, info);
}

int f_sys_creat_e(EventArgs* args) {
  PUSH(push_ustr(args, args->args[0]));
  // creat always takes a mode, so it is converted without the creation test that open needs.
  return push_u64(args, convert_file_mode(args->args[1]));
}

int f_sys_creat_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_ustr(args, args->args[0]));
  PUSH(push_u64(args, convert_file_mode(args->args[1])));
  const FdFileInfo info = lookup_fd_file_info(ret);
  // Here the numbers come before the flags, the reverse of the other open-family exits.
  PUSH(push_dev_ino(args, info));
  // creat has no flags argument, so this value carries only the layer, in constants of its own,
  // and stays 0 for PPM_OVERLAY_NONE.
  uint32_t creat_flags = 0;
  if (info.layer == PPM_OVERLAY_UPPER) creat_flags = PPM_FD_UPPER_LAYER_CREAT;
  if (info.layer == PPM_OVERLAY_LOWER) creat_flags = PPM_FD_LOWER_LAYER_CREAT;
  return push_u64(args, creat_flags);
}

int f_sys_openat_e(EventArgs* args) {
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_u64(args, convert_open_flags(args->args[2])));
  return push_u64(args, convert_open_creation_mode(args->args[2], args->args[3]));
}

int f_sys_openat_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  const FdFileInfo info = lookup_fd_file_info(ret);
  PUSH(push_u64(args, descriptor_flags(args->args[2], ret, info)));
  // The creation test looks at the raw flags, not the converted ones.
  PUSH(push_u64(args, convert_open_creation_mode(args->args[2], args->args[3])));
  return push_dev_ino(args, info);
}

int f_sys_openat2_e(EventArgs* args) {
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  OpenHow how;
  // Flags, mode and resolve all come from this record, so an unreadable one ends the filler with
  // an error code after two parameters, rather than substituting zeros.
  if (!read_open_how(args->args[2], &how)) return FILL_INVALID_USER_MEMORY;
  PUSH(push_u64(args, convert_open_flags(how.flags)));
  PUSH(push_u64(args, convert_open_creation_mode(how.flags, how.mode)));
  return push_u64(args, convert_resolve_flags(how.resolve));
}

int f_sys_openat2_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  OpenHow how;
  // This applies whatever the call returned, so a call that itself failed on a bad record pointer
  // ends here too, before any lookup.
  if (!read_open_how(args->args[2], &how)) return FILL_INVALID_USER_MEMORY;
  const FdFileInfo info = lookup_fd_file_info(ret);
  PUSH(push_u64(args, descriptor_flags(how.flags, ret, info)));
  PUSH(push_u64(args, convert_open_creation_mode(how.flags, how.mode)));
  PUSH(push_u64(args, convert_resolve_flags(how.resolve)));
  return push_dev_ino(args, info);
}

int f_sys_open_by_handle_at_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  const FdFileInfo info = lookup_fd_file_info(ret);
  PUSH(push_u64(args, descriptor_flags(args->args[2], ret, info)));
  // Descriptor 0 is not looked up for its path (dev and ino still are).
  const char* path = nullptr;
  if (ret > 0) {
    // The lookup above kept no file pointer, so the file is fetched again, this time with a
    // reference that keeps it alive while the path is built outside the table lock.
    kern_file* file = kern_fget(unsigned(ret));
    if (file != nullptr) {
      path = kern_d_path(file, reinterpret_cast<char*>(args->str_storage), int(STR_STORAGE_SIZE));
      // The reference can go before the path is pushed, since the text lives in str_storage and
      // not in the file.
      kern_fput(file);
    }
  }
  // A missing path still takes up its place as an empty parameter, so the device and inode numbers
  // keep their positions.
  PUSH(path ? val_to_ring(args, uint64_t(uintptr_t(path)), 0, false, 0) : push_empty_param(args));
  return push_dev_ino(args, info);
}

// ---- paths and metadata ---------------------------------------------------------

int f_sys_mkdir_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  // The mode is pushed as passed, unlike in the chmod fillers, which convert it.
  return push_u64(args, args->args[1]);
}

int f_sys_mkdirat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  return push_u64(args, args->args[2]);
}

int f_sys_unlinkat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  return push_u64(args, convert_unlinkat_flags(args->args[2]));
}

int f_sys_linkat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, linkat_dir(args->args[0])));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_u64(args, linkat_dir(args->args[2])));
  PUSH(push_ustr(args, args->args[3]));
  return push_u64(args, convert_linkat_flags(args->args[4]));
}

namespace {
// Pushes the five values both rename calls share; renameat2 appends its flags after them, so a
// value added here would shift that one.
[[nodiscard]] int push_renameat(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_u64(args, i32_arg(args, 2)));
  return push_ustr(args, args->args[3]);
}
}  // namespace

int f_sys_renameat_x(EventArgs* args) { return push_renameat(args); }

int f_sys_renameat2_x(EventArgs* args) {
  PUSH(push_renameat(args));
  return push_u64(args, convert_renameat2_flags(args->args[4]));
}

int f_sys_symlinkat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  // The link's target text comes first, followed by the directory and the new link's path,
  // matching the call's own argument order.
  PUSH(push_ustr(args, args->args[0]));
  PUSH(push_u64(args, i32_arg(args, 1)));
  return push_ustr(args, args->args[2]);
}

int f_sys_chmod_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  return push_u64(args, convert_file_mode(args->args[1]));
}

int f_sys_fchmod_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  return push_u64(args, convert_file_mode(args->args[1]));
}

int f_sys_fchmodat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  return push_u64(args, convert_file_mode(args->args[2]));
}

// chown and lchown.
int f_sys_chown_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  // Owner and group are taken as unsigned 32-bit values, so the -1 that means "leave unchanged" is
  // recorded as 4294967295.
  PUSH(push_u64(args, u32_arg(args, 1)));
  return push_u64(args, u32_arg(args, 2));
}

int f_sys_fchown_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_u64(args, u32_arg(args, 1)));
  return push_u64(args, u32_arg(args, 2));
}

int f_sys_fchownat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_u64(args, u32_arg(args, 2)));
  PUSH(push_u64(args, u32_arg(args, 3)));
  return push_u64(args, convert_fchownat_flags(args->args[4]));
}

int f_sys_access_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  return push_u64(args, convert_access_mode(args->args[1]));
}

int f_sys_mknod_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  PUSH(push_u64(args, convert_mknod_mode(args->args[1])));
  // Uses the same encoding as the lookup's device number, so device values in both kinds of event
  // have one format.
  return push_u64(args, encode_dev_number(uint32_t(args->args[2])));
}

int f_sys_mknodat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_u64(args, convert_mknod_mode(args->args[2])));
  return push_u64(args, encode_dev_number(uint32_t(args->args[3])));
}

int f_sys_newfstatat_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_u64(args, i32_arg(args, 0)));
  PUSH(push_ustr(args, args->args[1]));
  // Argument 2, the result buffer's address, is skipped; the flags are argument 3.
  return push_u64(args, convert_newfstatat_flags(args->args[3]));
}

int f_sys_getcwd_x(EventArgs* args) {
  const int64_t ret = int64_t(ret_of(args));
  PUSH(push_u64(args, uint64_t(ret)));
  // The buffer is an output, holding a path only after success; on failure its contents mean
  // nothing, so an empty parameter is pushed instead.
  return ret >= 0 ? push_ustr(args, args->args[0]) : push_empty_param(args);
}

int f_sys_fstat_x(EventArgs* args) { return fill_res_fd(args); }
int f_sys_getdents_x(EventArgs* args) { return fill_res_fd(args); }
int f_sys_getdents64_x(EventArgs* args) { return fill_res_fd(args); }
int f_sys_fchdir_x(EventArgs* args) { return fill_res_fd(args); }

// Reads its own arguments: the autofill sources of its row are not used.
int f_sys_mount_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  PUSH(push_ustr(args, args->args[1]));
  PUSH(push_ustr(args, args->args[2]));
  // The call's fifth argument, the file-system-specific data, is not recorded.
  return push_u64(args, convert_mount_flags(args->args[3]));
}

int f_sys_umount_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  return push_ustr(args, args->args[0]);
}

int f_sys_umount2_x(EventArgs* args) {
  PUSH(push_u64(args, ret_of(args)));
  PUSH(push_ustr(args, args->args[0]));
  return push_u64(args, convert_umount2_flags(args->args[1]));
}
