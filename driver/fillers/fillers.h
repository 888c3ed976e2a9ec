// Filler routines: each appends the parameters of one event through the
// encoder and returns a FILL_* code.
#pragma once

// Each routine here turns one captured event into its recorded parameters and reports the outcome
// as an int code. All of them share one signature, so a caller can reach them through a function
// table without knowing which event it holds. The fillers in generic_fillers.cpp and
// io_fillers.cpp push their parameters one after another and return the first code that is not
// FILL_OK, so the order of pushes is the order of the event's parameters. Only pointers to
// EventArgs appear here, which is why a forward declaration is enough.
struct EventArgs;

// Pushes the table's code, then the raw number sign-extended. An id outside the table still
// produces both parameters: -1 is recorded as code 0 followed by 0xffffffffffffffff.
int f_sys_generic(EventArgs* args);
// Succeeds without touching its argument, so the event carries no parameters.
int f_sys_empty(EventArgs* args);
// Pushes the value of ret_of, which is 0 when the event has no registers.
int f_sys_single_x(EventArgs* args);
// Driven by the event's row in g_ppm_events, so event_type must be a valid row. Ids 0 to 5 pick a
// call argument, two special ids pick the result or the row's default, and other ids are skipped
// without a push. The count is capped at PPM_MAX_AUTOFILL_ARGS.
int f_sys_autofill(EventArgs* args);
int f_sched_drop(EventArgs* args);
// Called by the recorder by probe kind, not through the filler table.
int f_sched_prog_exec(EventArgs* args);
int f_sched_prog_fork(EventArgs* args);
// Process start (clone, fork, vfork, clone3, execve, execveat exits).
int f_proc_startupdate(EventArgs* args);
// Scheduler and process-lifecycle events.
int f_sys_procexit_e(EventArgs* args);
int f_sched_switch_e(EventArgs* args);
int f_sys_signaldeliver_e(EventArgs* args);
int f_cpu_hotplug_e(EventArgs* args);

// ---- Memory, IPC and process control (mem_fillers.cpp) ----------------------
int f_sys_brk_x(EventArgs* args);
int f_sys_mmap_x(EventArgs* args);
int f_sys_mmap2_x(EventArgs* args);
int f_sys_munmap_x(EventArgs* args);
int f_sys_mprotect_x(EventArgs* args);
int f_sys_mlock_x(EventArgs* args);
int f_sys_munlock_x(EventArgs* args);
int f_sys_mlock2_x(EventArgs* args);
int f_sys_mlockall_x(EventArgs* args);
int f_sys_munlockall_x(EventArgs* args);
int f_sys_memfd_create_x(EventArgs* args);
int f_sys_ptrace_x(EventArgs* args);
int f_sys_semop_x(EventArgs* args);
int f_sys_semget_x(EventArgs* args);
int f_sys_semctl_x(EventArgs* args);
int f_sys_getrlimit_x(EventArgs* args);
int f_sys_setrlimit_x(EventArgs* args);
int f_sys_prlimit_x(EventArgs* args);
int f_sys_kill_x(EventArgs* args);
int f_sys_tkill_x(EventArgs* args);
int f_sys_tgkill_x(EventArgs* args);
int f_sys_setuid_x(EventArgs* args);
int f_sys_setgid_x(EventArgs* args);
int f_sys_setresuid_x(EventArgs* args);
int f_sys_setresgid_x(EventArgs* args);
int f_sys_getresuid_and_gid_x(EventArgs* args);
int f_sys_setpgid_x(EventArgs* args);
int f_sys_setns_x(EventArgs* args);
int f_sys_unshare_x(EventArgs* args);
int f_sys_capset_x(EventArgs* args);
int f_sys_prctl_x(EventArgs* args);
int f_sys_seccomp_x(EventArgs* args);
int f_sys_futex_x(EventArgs* args);
int f_sys_nanosleep_x(EventArgs* args);
int f_sys_pidfd_open_x(EventArgs* args);
int f_sys_pidfd_getfd_x(EventArgs* args);
int f_sys_process_vm_readv_x(EventArgs* args);
int f_sys_process_vm_writev_x(EventArgs* args);

// ---- Module, key, quota, bpf and fsconfig (config_fillers.cpp) -------------
int f_sys_init_module_x(EventArgs* args);
int f_sys_finit_module_x(EventArgs* args);
int f_sys_delete_module_x(EventArgs* args);
int f_sys_keyctl_x(EventArgs* args);
int f_sys_quotactl_x(EventArgs* args);
int f_sys_bpf_x(EventArgs* args);
int f_sys_fsconfig_x(EventArgs* args);

// ---- Files and paths (file_fillers.cpp) --------------------------------------
int f_sys_open_e(EventArgs* args);
int f_sys_open_x(EventArgs* args);
int f_sys_creat_e(EventArgs* args);
int f_sys_creat_x(EventArgs* args);
int f_sys_openat_e(EventArgs* args);
int f_sys_openat_x(EventArgs* args);
int f_sys_openat2_e(EventArgs* args);
int f_sys_openat2_x(EventArgs* args);
int f_sys_open_by_handle_at_x(EventArgs* args);
int f_sys_mkdir_x(EventArgs* args);
int f_sys_mkdirat_x(EventArgs* args);
int f_sys_unlinkat_x(EventArgs* args);
int f_sys_linkat_x(EventArgs* args);
int f_sys_renameat_x(EventArgs* args);
int f_sys_renameat2_x(EventArgs* args);
int f_sys_symlinkat_x(EventArgs* args);
int f_sys_chmod_x(EventArgs* args);
int f_sys_fchmod_x(EventArgs* args);
int f_sys_fchmodat_x(EventArgs* args);
int f_sys_chown_x(EventArgs* args);  // chown and lchown
int f_sys_fchown_x(EventArgs* args);
int f_sys_fchownat_x(EventArgs* args);
int f_sys_access_x(EventArgs* args);
int f_sys_mknod_x(EventArgs* args);
int f_sys_mknodat_x(EventArgs* args);
int f_sys_newfstatat_x(EventArgs* args);
int f_sys_getcwd_x(EventArgs* args);
int f_sys_fstat_x(EventArgs* args);
int f_sys_getdents_x(EventArgs* args);
int f_sys_getdents64_x(EventArgs* args);
int f_sys_fchdir_x(EventArgs* args);
int f_sys_mount_x(EventArgs* args);
int f_sys_umount_x(EventArgs* args);
int f_sys_umount2_x(EventArgs* args);

// ---- Data transfer (io_fillers.cpp) ------------------------------------------
int f_sys_read_x(EventArgs* args);
// A positive result sets the data length; otherwise the requested size does. A write of 100 bytes
// that returns 40 offers 40 bytes to the encoder, one that returns -1 offers 100, and both record
// size 100.
int f_sys_write_x(EventArgs* args);
// The four read parameters come first and the offset is appended as the fifth.
int f_sys_pread64_x(EventArgs* args);
int f_sys_pwrite64_x(EventArgs* args);
// Size comes before data, unlike read. A result of 0 or less pushes size 0 and an empty parameter,
// which keeps the count at four.
int f_sys_readv_x(EventArgs* args);
// Data comes before size, the reverse of readv, and the gathering limit is the snaplen setting
// instead of the result.
int f_sys_writev_x(EventArgs* args);
int f_sys_preadv_x(EventArgs* args);
int f_sys_pwritev_x(EventArgs* args);
// A null offset pointer and a failed copy both record offset 0, so 0 does not prove that the
// caller passed one.
int f_sys_sendfile_x(EventArgs* args);
// The output descriptor and its offset are pushed ahead of the input pair; the flags argument is
// not recorded.
int f_sys_copy_file_range_x(EventArgs* args);
// Neither offset pointer is recorded, only the two descriptors, the length and the converted
// flags.
int f_sys_splice_x(EventArgs* args);

// ---- Descriptors, multiplexing, io_uring (fd_fillers.cpp) ----------------------
int f_sys_pipe_x(EventArgs* args);
int f_sys_pipe2_x(EventArgs* args);
int f_sys_eventfd_x(EventArgs* args);
int f_sys_eventfd2_x(EventArgs* args);
int f_sys_inotify_init_x(EventArgs* args);
int f_sys_inotify_init1_x(EventArgs* args);
int f_sys_signalfd_x(EventArgs* args);
int f_sys_signalfd4_x(EventArgs* args);
int f_sys_timerfd_create_x(EventArgs* args);
int f_sys_epoll_create_x(EventArgs* args);
int f_sys_epoll_create1_x(EventArgs* args);
int f_sys_epoll_wait_x(EventArgs* args);
int f_sys_dup_x(EventArgs* args);
int f_sys_dup2_x(EventArgs* args);
int f_sys_dup3_x(EventArgs* args);
int f_sys_close_x(EventArgs* args);
int f_sys_close_range_x(EventArgs* args);
int f_sys_fcntl_x(EventArgs* args);
int f_sys_flock_x(EventArgs* args);
int f_sys_ioctl_x(EventArgs* args);
int f_sys_lseek_x(EventArgs* args);
int f_sys_poll_x(EventArgs* args);
int f_sys_ppoll_x(EventArgs* args);
int f_sys_io_uring_setup_x(EventArgs* args);
int f_sys_io_uring_enter_x(EventArgs* args);
int f_sys_io_uring_register_x(EventArgs* args);

// ---- Network (net_fillers.cpp) -------------------------------------------------
int f_sys_socket_x(EventArgs* args);
int f_sys_socket_bind_x(EventArgs* args);
int f_sys_connect_e(EventArgs* args);
int f_sys_connect_x(EventArgs* args);
int f_sys_listen_x(EventArgs* args);
int f_sys_send_x(EventArgs* args);
int f_sys_sendto_x(EventArgs* args);
int f_sys_recv_x(EventArgs* args);
int f_sys_recvfrom_x(EventArgs* args);
int f_sys_shutdown_x(EventArgs* args);
int f_sys_socketpair_x(EventArgs* args);
int f_sys_setsockopt_x(EventArgs* args);
int f_sys_getsockopt_x(EventArgs* args);
int f_sys_sendmsg_x(EventArgs* args);
int f_sys_sendmmsg_x(EventArgs* args);
int f_sys_recvmsg_x(EventArgs* args);
int f_sys_recvmmsg_x(EventArgs* args);
int f_sys_accept_x(EventArgs* args);
int f_sys_accept4_x(EventArgs* args);
