// Name tables: the event-side encoding of every flag and enumeration
// parameter, with printable names. Each ends with a {nullptr, 0} row.
#pragma once

#include "event_table.h"

// Declares the constant tables that give names to encoded event parameters, and a few smaller ones
// that give the type behind a dynamic value. Each name table's bound is written as rows + 1, so
// the terminator is part of the declared size and a definition that sees this header cannot use
// another bound. The row counts stand a second time in the X-macro list further down, so adding a
// row means changing both places. In C++ a const array at namespace scope stays local to its
// source file unless it is declared extern, so the defining file needs these declarations in view.
extern const NameValue anon_inode_fd_types[14 + 1];
extern const NameValue finit_module_flags[3 + 1];
extern const NameValue close_range_flags[2 + 1];
extern const NameValue delete_module_flags[2 + 1];
// Too many initializers for the declared bound stop the build, but too few do not. A definition
// with 36 names would have rows 36 and 37 filled with zeros: a walk up to the terminator would end
// one row early, and a walk by the count 37 would reach a row without a name.
extern const NameValue bpf_commands[37 + 1];
extern const NameValue mknod_mode[17 + 1];
// A table with a single name still carries its terminator row, so one and the same walk serves it
// and a long table such as socket_families with its 40 names.
extern const NameValue pidfd_open_flags[1 + 1];
extern const NameValue memfd_create_flags[3 + 1];
extern const NameValue keyctl_operations[33 + 1];
extern const NameValue prctl_options[22 + 1];
extern const NameValue epoll_create1_flags[1 + 1];
extern const NameValue fsconfig_cmds[8 + 1];
extern const NameValue mlock2_flags[1 + 1];
extern const NameValue mlockall_flags[3 + 1];
extern const NameValue io_uring_register_opcodes[22 + 1];
extern const NameValue io_uring_enter_flags[4 + 1];
extern const NameValue io_uring_setup_feats[11 + 1];
extern const NameValue io_uring_setup_flags[8 + 1];
extern const NameValue execveat_flags[2 + 1];
extern const NameValue execve_flags[4 + 1];
extern const NameValue openat2_flags[6 + 1];
extern const NameValue renameat2_flags[3 + 1];
extern const NameValue fchownat_flags[2 + 1];
extern const NameValue chmod_mode[12 + 1];
extern const NameValue newfstatat_flags[3 + 1];
extern const NameValue linkat_flags[2 + 1];
extern const NameValue unlinkat_flags[1 + 1];
extern const NameValue pf_flags[8 + 1];
extern const NameValue access_flags[4 + 1];
extern const NameValue semctl_commands[13 + 1];
extern const NameValue semget_flags[2 + 1];
extern const NameValue semop_flags[2 + 1];
extern const NameValue quotactl_quota_fmts[4 + 1];
extern const NameValue quotactl_types[2 + 1];
extern const NameValue quotactl_cmds[15 + 1];
extern const NameValue quotactl_dqi_flags[2 + 1];
extern const NameValue splice_flags[4 + 1];
extern const NameValue mmap_flags[15 + 1];
extern const NameValue prot_flags[8 + 1];
extern const NameValue ptrace_requests[39 + 1];
extern const NameValue sockopt_options[54 + 1];
extern const NameValue sockopt_levels[3 + 1];
extern const NameValue fcntl_commands[25 + 1];
extern const NameValue rlimit_resources[17 + 1];
extern const NameValue shutdown_how[4 + 1];
extern const NameValue lseek_whence[3 + 1];
extern const NameValue umount_flags[4 + 1];
extern const NameValue mount_flags[28 + 1];
extern const NameValue poll_flags[11 + 1];
extern const NameValue futex_operations[15 + 1];
extern const NameValue clone_flags[27 + 1];
extern const NameValue flock_flags[5 + 1];
extern const NameValue creat_flags[2 + 1];
extern const NameValue file_flags[19 + 1];
extern const NameValue socket_families[40 + 1];

// Every name table with its row count (terminator not counted), in the order
// above: X(table, rows). Lets checks and the schema dump walk all of them.
#define QUORL_NAME_TABLES(X) \
  X(anon_inode_fd_types, 14) \
  X(finit_module_flags, 3) \
  X(close_range_flags, 2) \
  X(delete_module_flags, 2) \
  X(bpf_commands, 37) \
  X(mknod_mode, 17) \
  X(pidfd_open_flags, 1) \
  X(memfd_create_flags, 3) \
  X(keyctl_operations, 33) \
  X(prctl_options, 22) \
  X(epoll_create1_flags, 1) \
  X(fsconfig_cmds, 8) \
  X(mlock2_flags, 1) \
  X(mlockall_flags, 3) \
  X(io_uring_register_opcodes, 22) \
  X(io_uring_enter_flags, 4) \
  X(io_uring_setup_feats, 11) \
  X(io_uring_setup_flags, 8) \
  X(execveat_flags, 2) \
  X(execve_flags, 4) \
  X(openat2_flags, 6) \
  X(renameat2_flags, 3) \
  X(fchownat_flags, 2) \
  X(chmod_mode, 12) \
  X(newfstatat_flags, 3) \
  X(linkat_flags, 2) \
  X(unlinkat_flags, 1) \
  X(pf_flags, 8) \
  X(access_flags, 4) \
  X(semctl_commands, 13) \
  X(semget_flags, 2) \
  X(semop_flags, 2) \
  X(quotactl_quota_fmts, 4) \
  X(quotactl_types, 2) \
  X(quotactl_cmds, 15) \
  X(quotactl_dqi_flags, 2) \
  X(splice_flags, 4) \
  X(mmap_flags, 15) \
  X(prot_flags, 8) \
  X(ptrace_requests, 39) \
  X(sockopt_options, 54) \
  X(sockopt_levels, 3) \
  X(fcntl_commands, 25) \
  X(rlimit_resources, 17) \
  X(shutdown_how, 4) \
  X(lseek_whence, 3) \
  X(umount_flags, 4) \
  X(mount_flags, 28) \
  X(poll_flags, 11) \
  X(futex_operations, 15) \
  X(clone_flags, 27) \
  X(flock_flags, 5) \
  X(creat_flags, 2) \
  X(file_flags, 19) \
  X(socket_families, 40)

// Dynamic-parameter tables: the index byte of a PTYPE_DYNAMIC value selects
// one entry, which gives the type of the value that follows.
extern const ParamInfo keyctl_dynamic_param[2];
// Unlike the name tables, the dynamic-parameter tables have no room for a terminator: the bound is
// the exact entry count. The index byte comes out of a record, so it has to be compared with the
// bound before it is used; here only 0 and 1 select an entry.
extern const ParamInfo bpf_dynamic_param[2];
extern const ParamInfo ptrace_dynamic_param[2];
// Valid index bytes are 0 to 4. The bound 5 is repeated in the X-macro list below, and the two
// have to change together, since a walker that uses the listed count would otherwise miss an entry
// or read past the end.
extern const ParamInfo sockopt_dynamic_param[5];

// The dynamic-parameter tables with their entry counts: X(table, entries).
#define QUORL_DYNAMIC_PARAM_TABLES(X) \
  X(keyctl_dynamic_param, 2) \
  X(bpf_dynamic_param, 2) \
  X(ptrace_dynamic_param, 2) \
  X(sockopt_dynamic_param, 5)
