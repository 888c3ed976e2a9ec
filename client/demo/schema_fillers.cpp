// Filler routines are named through their filler id (one id per routine);
// a row whose filler pointer is null is reported with a null filler.
#include "schema_fillers.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "schema_json.h"
#include "tables/event_table.h"

namespace {

// Adds filler details to the events of the JSON schema. quorl_schema_json_with_fillers hands
// filler_members to quorl_schema_json as a callback; for an event code it reads the row in
// g_ppm_events and writes the row's filler name, id and autofill settings into that event's
// object. Names come from filler_name, which searches the constant id table above it. Nothing is
// cached, so the output follows the linked event table directly.
struct IdName {
  uint32_t id;
  const char* name;
};

// clang-format off
// Filler id -> routine, one id per routine.
constexpr IdName kFillerNames[] = {
    {0, "f_sys_autofill"},
    {1, "f_sys_generic"},
    {2, "f_sys_empty"},
    {3, "f_sys_getcwd_x"},
    {4, "f_sys_getdents_x"},
    {5, "f_sys_getdents64_x"},
    {7, "f_sys_single_x"},
    {8, "f_sys_fstat_x"},
    {9, "f_sys_open_e"},
    {10, "f_sys_open_x"},
    {11, "f_sys_read_x"},
    {12, "f_sys_write_x"},
    {13, "f_proc_startupdate"},
    {16, "f_sys_socketpair_x"},
    {17, "f_sys_setsockopt_x"},
    {18, "f_sys_getsockopt_x"},
    {19, "f_sys_connect_x"},
    {20, "f_sys_accept4_x"},
    {21, "f_sys_accept_x"},
    {22, "f_sys_send_x"},
    {23, "f_sys_sendto_x"},
    {24, "f_sys_sendmsg_x"},
    {26, "f_sys_sendmmsg_x"},
    {28, "f_sys_recv_x"},
    {29, "f_sys_recvfrom_x"},
    {30, "f_sys_recvmsg_x"},
    {32, "f_sys_recvmmsg_x"},
    {34, "f_sys_shutdown_x"},
    {35, "f_sys_creat_e"},
    {36, "f_sys_creat_x"},
    {37, "f_sys_pipe_x"},
    {38, "f_sys_eventfd_x"},
    {39, "f_sys_futex_x"},
    {40, "f_sys_lseek_x"},
    {42, "f_sys_socket_bind_x"},
    {43, "f_sys_poll_x"},
    {44, "f_sys_writev_x"},
    {45, "f_sys_readv_x"},
    {46, "f_sys_preadv_x"},
    {48, "f_sys_pwritev_x"},
    {49, "f_sys_nanosleep_x"},
    {50, "f_sys_getrlimit_x"},
    {51, "f_sys_setrlimit_x"},
    {52, "f_sys_prlimit_x"},
    {53, "f_sched_switch_e"},
    {54, "f_sched_drop"},
    {55, "f_sys_fcntl_x"},
    {56, "f_sys_ptrace_x"},
    {57, "f_sys_mmap_x"},
    {58, "f_sys_mmap2_x"},
    {59, "f_sys_brk_x"},
    {60, "f_sys_munmap_x"},
    {61, "f_sys_renameat_x"},
    {62, "f_sys_renameat2_x"},
    {63, "f_sys_symlinkat_x"},
    {64, "f_sys_procexit_e"},
    {65, "f_sys_sendfile_x"},
    {66, "f_sys_quotactl_x"},
    {67, "f_sys_getresuid_and_gid_x"},
    {68, "f_sys_signaldeliver_e"},
    {70, "f_sys_setns_x"},
    {71, "f_sys_unshare_x"},
    {72, "f_sys_flock_x"},
    {73, "f_cpu_hotplug_e"},
    {74, "f_sys_semop_x"},
    {75, "f_sys_semget_x"},
    {76, "f_sys_semctl_x"},
    {77, "f_sys_ppoll_x"},
    {78, "f_sys_mount_x"},
    {79, "f_sys_access_x"},
    {80, "f_sys_socket_x"},
    {81, "f_sys_bpf_x"},
    {82, "f_sys_seccomp_x"},
    {83, "f_sys_unlinkat_x"},
    {84, "f_sys_fchmodat_x"},
    {85, "f_sys_chmod_x"},
    {86, "f_sys_fchmod_x"},
    {87, "f_sys_chown_x"},
    {88, "f_sys_lchown_x"},
    {89, "f_sys_fchown_x"},
    {90, "f_sys_fchownat_x"},
    {91, "f_sys_mkdirat_x"},
    {92, "f_sys_openat_e"},
    {93, "f_sys_openat_x"},
    {94, "f_sys_openat2_e"},
    {95, "f_sys_openat2_x"},
    {96, "f_sys_linkat_x"},
    {97, "f_sys_mprotect_x"},
    {100, "f_sys_copy_file_range_x"},
    {101, "f_sys_connect_e"},
    {102, "f_sys_open_by_handle_at_x"},
    {104, "f_sys_io_uring_setup_x"},
    {105, "f_sys_io_uring_enter_x"},
    {106, "f_sys_io_uring_register_x"},
    {107, "f_sys_mlock_x"},
    {108, "f_sys_munlock_x"},
    {109, "f_sys_mlockall_x"},
    {110, "f_sys_munlockall_x"},
    {111, "f_sys_capset_x"},
    {112, "f_sys_dup2_x"},
    {113, "f_sys_dup3_x"},
    {114, "f_sys_dup_x"},
    {123, "f_sys_mlock2_x"},
    {124, "f_sys_fsconfig_x"},
    {125, "f_sys_epoll_create_x"},
    {126, "f_sys_epoll_create1_x"},
    {127, "f_sys_epoll_wait_x"},
    {128, "f_sys_close_x"},
    {129, "f_sys_fchdir_x"},
    {130, "f_sys_ioctl_x"},
    {131, "f_sys_mkdir_x"},
    {132, "f_sys_setgid_x"},
    {133, "f_sys_setpgid_x"},
    {134, "f_sys_setresgid_x"},
    {135, "f_sys_listen_x"},
    {136, "f_sys_signalfd_x"},
    {137, "f_sys_splice_x"},
    {138, "f_sys_umount_x"},
    {139, "f_sys_umount2_x"},
    {140, "f_sys_pipe2_x"},
    {141, "f_sys_timerfd_create_x"},
    {142, "f_sys_inotify_init_x"},
    {143, "f_sys_inotify_init1_x"},
    {144, "f_sys_eventfd2_x"},
    {145, "f_sys_signalfd4_x"},
    {146, "f_sys_kill_x"},
    {147, "f_sys_tkill_x"},
    {148, "f_sys_tgkill_x"},
    {149, "f_sys_prctl_x"},
    {150, "f_sys_memfd_create_x"},
    {151, "f_sys_pidfd_getfd_x"},
    {152, "f_sys_pidfd_open_x"},
    {153, "f_sys_init_module_x"},
    {154, "f_sys_finit_module_x"},
    {155, "f_sys_mknod_x"},
    {156, "f_sys_mknodat_x"},
    {157, "f_sys_newfstatat_x"},
    {158, "f_sys_process_vm_readv_x"},
    {159, "f_sys_process_vm_writev_x"},
    {160, "f_sys_delete_module_x"},
    {161, "f_sys_close_range_x"},
    {162, "f_sys_pread64_x"},
    {163, "f_sys_pwrite64_x"},
    {164, "f_sys_setuid_x"},
    {165, "f_sys_setresuid_x"},
    {166, "f_sys_keyctl_x"},
};
// clang-format on

const char* filler_name(uint32_t id) {
  // The table has gaps (no entry for 6, 14 or 15), so an id can't serve as an array index and the
  // entries are searched one by one.
  for (const IdName& n : kFillerNames)
    if (n.id == id) return n.name;
  // An id without an entry, such as 6, ends here, and the caller then writes a JSON null for the
  // name.
  return nullptr;
}

// Extends the event object in place and leaves the keys already there alone, apart from the four
// it sets. The code must be a valid index into g_ppm_events, because the row is taken directly.
void filler_members(uint32_t code, nlohmann::ordered_json& event) {
  const FillerEntry& f = g_ppm_events[code];
  // The pointer is tested before the id because 0 is a real id: a row with a null filler and
  // filler_id 0 would otherwise be reported as "f_sys_autofill".
  const char* filler = f.filler ? filler_name(f.filler_id) : nullptr;
  // The null case is built from nullptr explicitly, since a JSON string can't be made from a null
  // char pointer. Wrapping both branches also gives the conditional a single type.
  event["filler"] = filler ? nlohmann::ordered_json(filler) : nlohmann::ordered_json(nullptr);
  // The id is written even when the name is null, so a row whose id has no entry in kFillerNames
  // can still be identified.
  event["filler_id"] = int64_t(f.filler_id);
  event["autofill_kind"] = int64_t(f.autofill_kind);
  // This key is added last on purpose: ordered_json keeps its members in a vector, so adding
  // another key to event afterwards could move them and leave args dangling. The array is created
  // even when there are no arguments, giving [] and not an absent key.
  nlohmann::ordered_json& args = event["autofill_args"] = nlohmann::ordered_json::array();
  // The count comes from the table row, and the second bound stops the loop at
  // PPM_MAX_AUTOFILL_ARGS if the count is larger. With n_autofill_args 2, entries 0 and 1 are
  // written.
  for (uint32_t i = 0; i < f.n_autofill_args && i < PPM_MAX_AUTOFILL_ARGS; ++i) {
    const AutofillArg a = f.autofill_args[i];
    // A braced list of pairs that start with strings becomes a JSON object, so each argument is
    // appended as {"source": ..., "default": ...}. Array order is argument order.
    args.push_back({{"source", int64_t(a.id)}, {"default", int64_t(a.default_val)}});
  }
}

}  // namespace

std::string quorl_schema_json_with_fillers() { return quorl_schema_json(filler_members); }
