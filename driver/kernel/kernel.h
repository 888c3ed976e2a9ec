/*
 * The seam between the module and the kernel it runs in.
 *
 * Everything the module asks of the kernel goes through the functions below;
 * nothing else in driver/ touches a kernel header. Two implementations exist:
 * driver/kernel/hosted/ (a user-space kernel for tests and the embedded
 * default) and driver/kernel/linux/ (the real kernel). Handles are opaque:
 * the module never sees a kernel structure's layout.
 *
 * Plain C so that the kernel-side glue can include it; later features add
 * functions here, they never change existing ones.
 *
 * The sections below, in this order, and the file that implements each in
 * both places: hosted/STEM.cpp and linux/STEM.c (driver/kernel/linux/
 * check-seam --layout keeps the two trees to this table):
 *
 *   CPUs and preemption                  cpu
 *   Tasks                                tasks
 *   Process family and life cycle        family
 *   Pid namespaces and the process list  pidns
 *   Credentials                          creds
 *   Address spaces                       mm
 *   Limits, counters and control groups  resources
 *   Controlling terminal                 tty
 *   Files and descriptors                files
 *   Sockets                              sockets
 *   User memory                          uaccess
 *   Memory allocation                    memory
 *   Mapping pages into user space        mmap
 *   Time                                 time
 *   Randomness                           random
 *   Logging                              log
 *   Locks and RCU                        locks
 *   Tracepoints                          tracepoints
 *   Modules and parameters               module
 *   Character devices                    chardev
 *   Error numbers                        -
 */
#ifndef QUORL_KERNEL_H
#define QUORL_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handles. */
typedef struct kern_task kern_task;       /* a task (thread) */
typedef struct kern_regs kern_regs;       /* a task's saved user registers */
typedef struct kern_mutex kern_mutex;     /* a sleeping lock */
typedef struct kern_bprm kern_bprm;       /* program-loading record of an exec */
typedef struct kern_siginfo kern_siginfo; /* signal information of a delivery */
typedef struct kern_tracepoint kern_tracepoint; /* a kernel tracepoint */

#define KERN_PAGE_SHIFT 16
#define KERN_PAGE_SIZE (1UL << KERN_PAGE_SHIFT)

/* ---- CPUs and preemption ----------------------------------------------------
 *
 * CPU ids and masks, the caller's CPU, preemption, busy-waiting. */

/* Number of possible CPU ids (CPUs are 0 .. kern_nr_cpu_ids() - 1). */
unsigned int kern_nr_cpu_ids(void);
int kern_cpu_possible(unsigned int cpu);
int kern_cpu_online(unsigned int cpu);
/* CPU of the caller; stable only while preemption is disabled. */
unsigned int kern_smp_processor_id(void);
void kern_preempt_disable(void);
/* Re-enables preemption, rescheduling if that became due. */
void kern_preempt_enable(void);
/* get_cpu_ptr: preemption off, then the caller's CPU's copy of a per-CPU
 * object of kern_alloc_percpu; kern_preempt_enable undoes it (put_cpu_ptr). */
void* kern_get_cpu_ptr(void* ptr);
/* Busy-wait hint inside a spin loop. */
void kern_cpu_relax(void);

/* ---- Tasks ------------------------------------------------------------------
 *
 * A task's ids and kind, references, CPU times; saved user registers
 * and signal information. */

kern_task* kern_current(void);
/* Thread id of a task in the initial pid namespace. */
int32_t kern_task_pid(const kern_task* task);
/* Non-zero when the task runs in 32-bit compatibility mode. */
int kern_task_is_compat(const kern_task* task);
/* Non-zero for kernel threads. */
int kern_task_is_kthread(const kern_task* task);
/* Thread-group id of a task in the initial pid namespace. */
int32_t kern_task_tgid(const kern_task* task);
/* Takes and drops a reference that keeps the task's memory (and so its
 * address as a key) from being reused. */
void kern_get_task_struct(kern_task* task);
void kern_put_task_struct(kern_task* task);
/* A thread's adjusted user and system CPU times in nanoseconds. */
void kern_task_cputime_adjusted(kern_task* task, uint64_t* utime, uint64_t* stime);

/* Saved user registers and signals. */
/* System-call number saved at entry (negative when the entry was no call). */
int32_t kern_regs_syscall_nr(const kern_regs* regs);
/* First general register: the system call's result once it has returned. */
uint64_t kern_regs_return_value(const kern_regs* regs);
/* The six system-call arguments as the call received them (the first from
 * where the kernel keeps it as passed, the others from registers 1 to 5). */
void kern_syscall_get_arguments(const kern_regs* regs, uint64_t args[6]);
/* si_pid and si_code words of a signal's information. */
int32_t kern_siginfo_pid(const kern_siginfo* info);
int32_t kern_siginfo_code(const kern_siginfo* info);

/* ---- Process family and life cycle ------------------------------------------
 *
 * A task's parent, children and threads, its exit, start and name; the
 * file name of an exec.
 *
 * This section and the ones after it down to Files and descriptors hold
 * what the process fillers read of a task: its family, ids in the pid
 * namespaces, credentials, limits, address space, control groups,
 * controlling terminal and executable file. Unless a comment says
 * otherwise, a task handle given to them must be the current task, a task
 * it has just created, or a task reached from those inside an RCU
 * read-side section that is still open; values are read without locks and
 * may be slightly stale. */

/* The task's real parent; null only for a task that has none. RCU. */
kern_task* kern_task_real_parent(kern_task* task);
/* Non-zero when the task has children of its own. */
int kern_task_has_children(const kern_task* task);
/* First thread of the task's thread group in its thread-list order, and
 * the thread after t (null after the last). RCU. */
kern_task* kern_task_first_thread(kern_task* task);
kern_task* kern_next_thread(kern_task* t);
/* Non-zero once the task has begun to exit (PF_EXITING). */
int kern_task_is_exiting(const kern_task* task);
/* The task's exit code as do_exit left it (status << 8, or signal | 0x80
 * when a core was dumped). */
int32_t kern_task_exit_code(const kern_task* task);
/* The thread group is marked as a child subreaper / has such an ancestor. */
int kern_task_is_child_subreaper(const kern_task* task);
int kern_task_has_child_subreaper(const kern_task* task);
/* Non-zero for the system's first task (the idle task of CPU 0). */
int kern_task_is_init_task(const kern_task* task);
/* Start time of the task, monotonic clock, nanoseconds. */
uint64_t kern_task_start_time(const kern_task* task);
/* The task's 16-byte command name, NUL-terminated. */
void kern_get_task_comm(char buf[16], const kern_task* task);
/* The file name the exec'd program was given (kernel memory). */
const char* kern_bprm_filename(const kern_bprm* bprm);

/* ---- Pid namespaces and the process list ------------------------------------
 *
 * Pid objects, namespaces and a task's ids in them; the walk over all
 * threads.
 *
 * Both must be called inside an RCU read-side section; what they return is
 * stable until it ends. */
typedef struct kern_pid kern_pid;       /* a pid object */
typedef struct kern_pid_ns kern_pid_ns; /* a pid namespace */

#define KERN_PIDTYPE_PID 0
#define KERN_PIDTYPE_TGID 1

/* The pid object of nr in the initial pid namespace, or null. */
kern_pid* kern_find_pid_init_ns(int32_t nr);
/* The task attached to a pid as the given type, or null. */
kern_task* kern_pid_task(kern_pid* pid, int type);
/* Innermost pid namespace of a pid object. */
kern_pid_ns* kern_ns_of_pid(kern_pid* pid);
/* A task's id of the given type as seen in ns; 0 if ns does not see it. */
int32_t kern_task_pid_nr_ns(kern_task* task, int type, kern_pid_ns* ns);
/* Calls fn for every thread of every process, processes in the kernel's
 * list order (the initial idle task left out), each process's threads in
 * its thread-list order. fn must not sleep. */
void kern_for_each_process_thread(void (*fn)(kern_task* task, void* priv), void* priv);

/* Pid namespaces of a task. */
#define KERN_PIDTYPE_PGID 2
kern_pid_ns* kern_init_pid_ns(void);
/* The pid namespace the task's pid belongs to. RCU. */
kern_pid_ns* kern_task_active_pid_ns(kern_task* task);
/* The namespace the task's new children will get; null when the task has
 * no namespace proxy (it is exiting). RCU. */
kern_pid_ns* kern_task_pid_ns_for_children(kern_task* task);
/* Depth of a namespace: 0 for the initial one. */
unsigned int kern_pid_ns_level(const kern_pid_ns* ns);
/* The init task (child reaper) of a namespace, or null. RCU. */
kern_task* kern_pid_ns_child_reaper(const kern_pid_ns* ns);
/* The task's process-group id as seen in ns; 0 if ns does not see it. RCU. */
int32_t kern_task_pgrp_nr_ns(kern_task* task, kern_pid_ns* ns);

/* ---- Credentials ------------------------------------------------------------
 *
 * A task's credentials, user namespaces and login id. Ids are the
 * kernel's internal (kuid/kgid) values. */
typedef struct kern_cred kern_cred;       /* a set of credentials */
typedef struct kern_user_ns kern_user_ns; /* a user namespace */

/* The task's objective credentials; inside an RCU read-side section only. */
const kern_cred* kern_task_cred_rcu(kern_task* task);
/* The same with a counted reference, dropped with kern_put_cred. */
const kern_cred* kern_get_task_cred(kern_task* task);
void kern_put_cred(const kern_cred* cred);
uint32_t kern_cred_euid(const kern_cred* cred);
uint32_t kern_cred_egid(const kern_cred* cred);
kern_user_ns* kern_cred_user_ns(const kern_cred* cred);
/* Capability sets, one bit per capability. */
uint64_t kern_cred_cap_inheritable(const kern_cred* cred);
uint64_t kern_cred_cap_permitted(const kern_cred* cred);
uint64_t kern_cred_cap_effective(const kern_cred* cred);
/* An internal id as seen in ns: from_kuid gives 4294967295 when ns cannot
 * map it; the _munged forms give the overflow id (65534) instead. */
uint32_t kern_from_kuid(const kern_user_ns* ns, uint32_t kuid);
uint32_t kern_from_kuid_munged(const kern_user_ns* ns, uint32_t kuid);
uint32_t kern_from_kgid_munged(const kern_user_ns* ns, uint32_t kgid);
/* The task's login user id (internal value; 4294967295 when unset). */
uint32_t kern_audit_get_loginuid(kern_task* task);

/* ---- Address spaces ---------------------------------------------------------
 *
 * A task's address space: its argument and environment areas and page
 * counters. */
typedef struct kern_mm kern_mm; /* an address space */

#define KERN_MM_FILEPAGES 0
#define KERN_MM_ANONPAGES 1
#define KERN_MM_SWAPENTS 2
#define KERN_MM_SHMEMPAGES 3
/* The task's address space; null for kernel threads. */
kern_mm* kern_task_mm(const kern_task* task);
/* User addresses of the argument and environment areas. */
uint64_t kern_mm_arg_start(const kern_mm* mm);
uint64_t kern_mm_arg_end(const kern_mm* mm);
uint64_t kern_mm_env_start(const kern_mm* mm);
uint64_t kern_mm_env_end(const kern_mm* mm);
/* Mapped pages in total. */
unsigned long kern_mm_total_vm(const kern_mm* mm);
/* One page counter (KERN_MM_*), the approximate value without summing the
 * per-CPU deltas, so it may read negative. */
long kern_get_mm_counter(const kern_mm* mm, int member);

/* ---- Limits, counters and control groups ------------------------------------
 *
 * A task's resource limits, page-fault counts and control groups. */
typedef struct kern_cgroup kern_cgroup; /* a control group */

#define KERN_RLIMIT_NOFILE 7
/* Current (soft) value of one of the task's resource limits. */
uint64_t kern_task_rlimit(const kern_task* task, unsigned int resource);
/* Major and minor page faults of the task. */
uint64_t kern_task_maj_flt(const kern_task* task);
uint64_t kern_task_min_flt(const kern_task* task);

/* Control groups. Controllers by index: cpuset 0, cpu 1, cpuacct 2, io 3,
 * memory 4, devices 5, freezer 6, net_cls 7, perf_event 8, net_prio 9,
 * hugetlb 10, pids 11, rdma 12, misc 13, dmem 14. */
/* The task's cgroup in controller index's hierarchy: null when its css set
 * has no state for the controller or the state has no cgroup. RCU. */
kern_cgroup* kern_task_cgroup(kern_task* task, int index);
/* Writes the cgroup's kernfs path ("/" for the root) into buf, at most
 * buflen bytes with the NUL (cut when longer), and returns its length
 * without the NUL, at least buflen - 1 when it had to be cut; a negated
 * error number when the kernel cannot produce it. */
int kern_cgroup_path(const kern_cgroup* cgrp, char* buf, size_t buflen);

/* ---- Controlling terminal ---------------------------------------------------
 *
 * Each read is a fault-tolerant kernel-memory read (the terminal may be
 * torn down meanwhile): 0, or -KERN_EFAULT. */
typedef struct kern_tty kern_tty;               /* a terminal */
typedef struct kern_tty_driver kern_tty_driver; /* a terminal's driver */

int kern_task_tty_nofault(const kern_task* task, kern_tty** tty);
int kern_tty_index_nofault(const kern_tty* tty, int* index);
int kern_tty_driver_nofault(const kern_tty* tty, kern_tty_driver** driver);
int kern_tty_driver_major_nofault(const kern_tty_driver* driver, int* major);
int kern_tty_driver_minor_start_nofault(const kern_tty_driver* driver, int* minor_start);

/* ---- Files and descriptors --------------------------------------------------
 *
 * A task's descriptor table (kern_task_files) and the files in it. Slots
 * are read under the table's spin lock without taking a reference: what a
 * slot's file yields must be copied out before the lock is released. Then
 * what a file leads to: its dentry, inode and file system; the executable
 * file of an address space. */
typedef struct kern_inode kern_inode;               /* the inode of an opened node */
typedef struct kern_file kern_file;                 /* an open file */
typedef struct kern_files_struct kern_files_struct; /* a descriptor table */
typedef struct kern_dentry kern_dentry;             /* a directory entry */
typedef struct kern_super_block kern_super_block;   /* a mounted file system */

/* f_mode bit the kernel sets on a file that its open created. */
#define KERN_FMODE_CREATED 0x100000U

/* The task's descriptor table (compared, never walked here); null if none. */
kern_files_struct* kern_task_files(const kern_task* task);
/* The table's spin lock (file_lock); held only around slot reads. */
void kern_files_lock(kern_files_struct* files);
void kern_files_unlock(kern_files_struct* files);
/* Current capacity of the table (max_fds of its fdtable); lock held. */
unsigned int kern_files_max_fds(const kern_files_struct* files);
/* The file in slot fd (fd below the capacity), or null for an empty slot;
 * lock held, no reference taken. */
kern_file* kern_files_fd(const kern_files_struct* files, unsigned int fd);
/* The file of descriptor fd of the current task with a counted reference
 * (dropped with kern_fput), or null when fd is not open. */
kern_file* kern_fget(unsigned int fd);
/* The file's f_mode word (KERN_FMODE_* bits among others). */
uint32_t kern_file_f_mode(const kern_file* file);
/* The super block an inode belongs to, or null. */
kern_super_block* kern_inode_sb(const kern_inode* inode);
/* The device number of a mounted file system (s_dev, kernel encoding). */
uint32_t kern_sb_dev(const kern_super_block* sb);

/* Files, dentries and inodes. */
#define KERN_MAY_WRITE 0x2
#define KERN_MAY_NOT_BLOCK 0x80
/* The address space's executable file with a counted reference, or null.
 * RCU. */
kern_file* kern_get_mm_exe_file(kern_mm* mm);
/* Drops a counted file reference. */
void kern_fput(kern_file* file);
/* inode_permission of the file's inode for mask (KERN_MAY_*), with the
 * file's mount id mapping, for the current task: 0 when granted. Asked
 * from probes as the traced task, so asked quietly: no audit record of a
 * refusal, no PF_SUPERPRIV left behind by a capability that granted it. */
int kern_file_inode_permission(const kern_file* file, int mask);
/* Non-zero when the current task owns the file's inode or may act as its
 * owner (inode_owner_or_capable), asked as quietly. */
int kern_file_inode_owner_or_capable(const kern_file* file);
/* The file's dentry, or null. */
kern_dentry* kern_file_dentry(const kern_file* file);
/* The file's full path as the kernel resolves it, built at the end of buf
 * (buflen bytes): a pointer into buf, or null when it cannot be produced. */
const char* kern_d_path(const kern_file* file, char* buf, int buflen);
/* The dentry is its own parent (the root of its tree). */
int kern_dentry_is_root(const kern_dentry* dentry);
/* The dentry's name, NUL-terminated. */
const char* kern_dentry_name(const kern_dentry* dentry);
/* The dentry's inode and super block; null when there is none. */
kern_inode* kern_d_inode(const kern_dentry* dentry);
kern_super_block* kern_dentry_sb(const kern_dentry* dentry);
unsigned long kern_sb_magic(const kern_super_block* sb);
/* For a dentry of an overlay file system: the upper-layer dentry it stands
 * for, null when the file exists only in a lower layer. */
kern_dentry* kern_ovl_dentry_upper(const kern_dentry* dentry);
uint64_t kern_inode_ino(const kern_inode* inode);
/* Change and modification times of an inode. */
void kern_inode_get_ctime(const kern_inode* inode, int64_t* sec, long* nsec);
void kern_inode_get_mtime(const kern_inode* inode, int64_t* sec, long* nsec);

/* ---- Sockets ----------------------------------------------------------------
 *
 * The socket behind a descriptor, its family, ports, addresses and Unix
 * peer, the accept queue of a listener. */

typedef struct kern_socket kern_socket; /* the socket behind a descriptor */
typedef struct kern_sock kern_sock;     /* its protocol-level socket */

#define KERN_AF_UNIX 1
#define KERN_AF_INET 2
#define KERN_AF_INET6 10

/* The socket behind descriptor fd of the current task, with a counted
 * reference on its file; null when fd is not an open socket. Callable with
 * preemption disabled. */
kern_socket* kern_sockfd_lookup(int fd);
void kern_sockfd_put(kern_socket* sock);
/* The socket's kernel socket object, or null. */
kern_sock* kern_socket_sk(const kern_socket* sock);
unsigned int kern_sk_family(const kern_sock* sk);
/* IPv4 and IPv6 sockets: local (source) and connected peer port in host
 * byte order; 0 when there is none. */
uint16_t kern_sk_local_port(const kern_sock* sk);
uint16_t kern_sk_peer_port(const kern_sock* sk);

/* Socket addresses. The address fields of a protocol-level socket, read
 * without the socket lock (a concurrent bind or connect may show a
 * half-updated address). IPv4 addresses are 32-bit words holding the
 * four bytes in network order as the kernel stores them; IPv6 addresses
 * are copied as 16 bytes. */
/* IPv4: the bound receive address (skc_rcv_saddr), the source address in
 * use (inet_saddr) and the connected peer's address (skc_daddr). */
uint32_t kern_inet_rcv_saddr(const kern_sock* sk);
uint32_t kern_inet_saddr(const kern_sock* sk);
uint32_t kern_inet_daddr(const kern_sock* sk);
/* IPv6: the bound receive address (skc_v6_rcv_saddr), the socket's own
 * source address (its ipv6_pinfo saddr; zeros when it has none) and the
 * peer's address (skc_v6_daddr). */
void kern_inet6_rcv_saddr(const kern_sock* sk, uint8_t out[16]);
void kern_inet6_saddr(const kern_sock* sk, uint8_t out[16]);
void kern_inet6_daddr(const kern_sock* sk, uint8_t out[16]);
/* Unix-domain: the connected peer's socket with a counted reference, taken
 * under sk's state lock as unix_peer_get does, or null when sk has no peer
 * or is not a Unix-domain socket. A peer can be replaced and freed at any
 * moment (a datagram socket connected elsewhere, the peer closed): only the
 * reference keeps it, until kern_sock_put. */
kern_sock* kern_unix_peer_get(const kern_sock* sk);
/* Drops a reference from kern_unix_peer_get (sock_put); may free the
 * socket. */
void kern_sock_put(kern_sock* sk);
/* Unix-domain: copies the address stored at bind time (family and path,
 * its stored length) into out, at most outlen bytes; returns the bytes
 * copied, 0 when the socket has no bound address. sk must be held: the
 * caller's own socket through its descriptor, a peer through
 * kern_unix_peer_get. */
size_t kern_unix_addr(const kern_sock* sk, void* out, size_t outlen);
/* A listening socket's accept queue: current length (sk_ack_backlog) and
 * maximum (sk_max_ack_backlog). */
uint32_t kern_sk_ack_backlog(const kern_sock* sk);
uint32_t kern_sk_max_ack_backlog(const kern_sock* sk);

/* ---- User memory ------------------------------------------------------------
 *
 * Copies from and into the current task's memory, page faults off and on. */

/* Page faults off/on for the caller: a copy that would need a page brought
 * in fails instead while they are off. Calls nest. */
void kern_pagefault_disable(void);
void kern_pagefault_enable(void);
/* Non-zero when [uaddr, uaddr + n) lies inside the user address range. */
int kern_access_ok(uint64_t uaddr, size_t n);
/* Copy from the current task's memory; returns the number of bytes not
 * copied (0 = success). The range must have passed kern_access_ok. */
size_t kern_copy_from_user(void* dst, uint64_t src, size_t n);
/* Copy into the current task's memory; same contract. */
size_t kern_copy_to_user(uint64_t dst, const void* src, size_t n);
/* The capture path's copy in one call: kern_access_ok, then the copy with
 * page faults off for its length. Returns the number of bytes not copied,
 * n when the range is refused. */
size_t kern_copy_from_user_nofault(void* dst, uint64_t src, size_t n);

/* ---- Memory allocation ------------------------------------------------------
 *
 * Virtually and physically contiguous memory, whole pages, per-CPU objects. */

/* Virtually contiguous memory, page-granular. Not zeroed. */
void* kern_vmalloc(size_t size);
void kern_vfree(void* addr);
/* Physically contiguous small allocation. Not zeroed. */
void* kern_kmalloc(size_t size);
void kern_kfree(void* addr);
/* 2^order whole pages; not zeroed. */
void* kern_get_free_pages(unsigned int order);
void kern_free_pages(void* addr, unsigned int order);
/* One zeroed object of size bytes per possible CPU. */
void* kern_alloc_percpu(size_t size, size_t align);
void kern_free_percpu(void* ptr);
void* kern_per_cpu_ptr(void* ptr, unsigned int cpu);
/* this_cpu_inc of a 64-bit counter of kern_alloc_percpu: the current CPU's
 * copy, preemption-safe, a whole-word update other CPUs may read meanwhile. */
void kern_this_cpu_inc_u64(void* ptr);

/* ---- Mapping pages into user space ------------------------------------------
 *
 * A user mapping being set up and the frames mapped into it. */

typedef struct kern_vma kern_vma; /* a user mapping being set up */

/* vm_flags bits, as the kernel numbers them. */
#define KERN_VM_READ 0x1UL
#define KERN_VM_WRITE 0x2UL
#define KERN_VM_EXEC 0x4UL
#define KERN_VM_SHARED 0x8UL
#define KERN_VM_MAYREAD 0x10UL
#define KERN_VM_MAYWRITE 0x20UL
#define KERN_VM_MAYEXEC 0x40UL
#define KERN_VM_MAYSHARE 0x80UL
#define KERN_VM_DONTCOPY 0x20000UL
#define KERN_VM_DONTDUMP 0x4000000UL

/* Page protections. */
#define KERN_PAGE_SHARED 1   /* user read and write, never executable */
#define KERN_PAGE_READONLY 2 /* user read only, never executable */
#define KERN_PAGE_VMA 3      /* the mapping's own protection (vm_page_prot) */

uint64_t kern_vma_start(const kern_vma* vma);
uint64_t kern_vma_end(const kern_vma* vma);
/* File offset of the mapping in pages. */
unsigned long kern_vma_pgoff(const kern_vma* vma);
unsigned long kern_vma_flags(const kern_vma* vma);
void kern_vma_clear_flags(kern_vma* vma, unsigned long flags);
void kern_vma_set_flags(kern_vma* vma, unsigned long flags);
/* Stores prot (KERN_PAGE_*) as the mapping's page protection. */
void kern_vma_set_page_prot(kern_vma* vma, int prot);
/* Page frame of one page of virtually contiguous memory. */
unsigned long kern_vmalloc_to_pfn(const void* addr);
/* Maps size bytes of frames from pfn at user address addr of vma with prot
 * (KERN_PAGE_*). 0 or a negated error number. */
int kern_remap_pfn_range(kern_vma* vma, uint64_t addr, unsigned long pfn, size_t size, int prot);

/* ---- Time -------------------------------------------------------------------
 *
 * The wall clock. */

/* Wall-clock time, nanoseconds since the epoch; callable in probe context. */
uint64_t kern_ktime_get_real_ns(void);

/* ---- Randomness -------------------------------------------------------------
 *
 * The kernel's random source. */

/* n bytes from the kernel's random source (get_random_bytes). */
void kern_get_random_bytes(void* buf, size_t n);

/* ---- Logging ----------------------------------------------------------------
 *
 * Lines of the kernel log. */

/* Log levels of kern_printk. */
#define KERN_LEVEL_ERR 3
#define KERN_LEVEL_INFO 6
/* printk at a level (KERN_LEVEL_ERR, KERN_LEVEL_INFO); the kernel's format
 * extensions (%p, %*ph) are understood. */
void kern_printk(int level, const char* fmt, ...);
/* The same line through printk_deferred: the only form for a line that a
 * probe can reach (a probe may run with the runqueue lock held, where
 * printk could wake the console and deadlock). */
void kern_printk_deferred(int level, const char* fmt, ...);
/* One call site's rate limit, for a line a process can cause at will (a
 * refused open, mmap or command): static storage of the driver, all zero
 * at load; the kernel side sets it up on first use. */
typedef struct kern_ratelimit_state {
  uint64_t opaque[24];
} kern_ratelimit_state;
/* Whether the site's line may print now, as printk_ratelimited decides:
 * __ratelimit on DEFINE_RATELIMIT_STATE(5 * HZ, 10), at most 10 lines in 5
 * seconds. The first one printed after some were held back is preceded by
 * "FUNC: N callbacks suppressed". Not for probe context. */
int kern_ratelimit(kern_ratelimit_state* rs, const char* func);

/* ---- Locks and RCU ----------------------------------------------------------
 *
 * Sleeping locks, RCU read-side sections and grace periods. */

kern_mutex* kern_mutex_create(void);
void kern_mutex_destroy(kern_mutex* m);
void kern_mutex_lock(kern_mutex* m);
void kern_mutex_unlock(kern_mutex* m);

void kern_rcu_read_lock(void);
void kern_rcu_read_unlock(void);
/* Waits until every RCU read-side section begun before the call has ended. */
void kern_synchronize_rcu(void);

/* ---- Tracepoints ------------------------------------------------------------
 *
 * The kernel's tracepoints and the probes on them.
 *
 * A probe is called synchronously where its tracepoint fires, with the
 * registration's data pointer followed by the tracepoint's own arguments:
 *   sys_enter          (void* data, kern_regs* regs, long id)
 *   sys_exit           (void* data, kern_regs* regs, long ret)
 *   sched_process_exit (void* data, kern_task* task)
 *   sched_switch       (void* data, bool preempt, kern_task* prev, kern_task* next,
 *                       unsigned int prev_state)
 *   signal_deliver     (void* data, int sig, kern_siginfo* info, void* ka)
 *   sched_process_fork (void* data, kern_task* parent, kern_task* child)
 *   sched_process_exec (void* data, kern_task* task, int32_t old_pid, kern_bprm* bprm) */

/* Calls fn(tp, priv) for every tracepoint of the kernel. */
void kern_for_each_tracepoint(void (*fn)(kern_tracepoint* tp, void* priv), void* priv);
const char* kern_tracepoint_name(const kern_tracepoint* tp);
/* 0 or a negated error number. */
int kern_tracepoint_probe_register(kern_tracepoint* tp, void* probe, void* data);
int kern_tracepoint_probe_unregister(kern_tracepoint* tp, void* probe, void* data);
/* Returns once no probe that was unregistered before the call still runs:
 * an RCU-tasks-trace grace period, then an RCU grace period. */
void kern_tracepoint_synchronize_unregister(void);

/* ---- Modules and parameters -------------------------------------------------
 *
 * This module's own description; number parsing for its parameters.
 *
 * The module describes itself in one constant kern_module_desc: its entry
 * and exit, its parameters (each shown in sysfs with its permissions and
 * set at load time from the command line) and its information strings. */
typedef struct kern_module kern_module; /* a loaded module */
typedef struct kern_param kern_param;   /* a parameter as the kernel holds it */

#define KERN_PARAM_BOOL 1  /* bool; standard bool operations */
#define KERN_PARAM_UINT 2  /* unsigned int; standard uint operations */
#define KERN_PARAM_ULONG 3 /* unsigned long; standard ulong operations */

typedef struct kern_module_param {
  const char* name;
  unsigned int type; /* KERN_PARAM_*: the variable's type and its getter */
  void* value;       /* the variable */
  uint16_t perm;     /* sysfs permissions */
  const char* description;
  /* Setter; null for the type's standard one. Gets the text, never null. */
  int (*set)(const char* val, const kern_param* kp);
} kern_module_param;

typedef struct kern_modinfo {
  const char* tag;
  const char* value;
} kern_modinfo;

typedef struct kern_module_desc {
  const char* name;
  int (*init)(void); /* 0 or a negated error number: the load fails */
  void (*exit)(void);
  const kern_module_param* params;
  unsigned int n_params;
  const kern_modinfo* info;
  unsigned int n_info;
} kern_module_desc;

/* The module this code is part of (an open file of its devices pins it). */
kern_module* kern_this_module(void);
/* Parses an unsigned number in base (0: prefix decides); one trailing
 * newline is allowed. 0, -KERN_EINVAL or -KERN_ERANGE. */
int kern_kstrtoull(const char* s, unsigned int base, unsigned long long* res);

/* ---- Character devices ------------------------------------------------------
 *
 * Device numbers, classes and nodes, character devices, their open
 * files; who may capture. */

typedef struct kern_class kern_class;   /* a device class */
typedef struct kern_device kern_device; /* a device of a class (its node) */
typedef struct kern_cdev kern_cdev;     /* a character device */

/* Device numbers, as the kernel encodes them. */
#define KERN_MINORBITS 20
#define KERN_MINORMASK ((1U << KERN_MINORBITS) - 1)
#define KERN_MKDEV(ma, mi) (((uint32_t)(ma) << KERN_MINORBITS) | (uint32_t)(mi))
#define KERN_MAJOR(dev) ((unsigned int)((dev) >> KERN_MINORBITS))
#define KERN_MINOR(dev) ((unsigned int)((dev) & KERN_MINORMASK))

typedef struct kern_file_operations {
  kern_module* owner; /* pinned while a file is open */
  int (*open)(kern_inode* inode, kern_file* file);
  int (*release)(kern_inode* inode, kern_file* file);
  int (*mmap)(kern_file* file, kern_vma* vma);
  long (*unlocked_ioctl)(kern_file* file, unsigned int cmd, unsigned long arg);
} kern_file_operations;

/* Reserves count minors from baseminor under a dynamic major; *dev gets
 * the first number. 0 or a negated error number. */
int kern_alloc_chrdev_region(uint32_t* dev, unsigned int baseminor, unsigned int count,
                             const char* name);
void kern_unregister_chrdev_region(uint32_t first, unsigned int count);
/* Creates a class whose nodes get their mode (and no name of their own)
 * from devnode; null on failure. */
kern_class* kern_class_create(const char* name,
                              char* (*devnode)(const kern_device* dev, uint16_t* mode));
void kern_class_destroy(kern_class* cls);
/* Creates the class device (and node) named by fmt for devt; null on failure. */
kern_device* kern_device_create(kern_class* cls, kern_device* parent, uint32_t devt,
                                void* drvdata, const char* fmt, ...);
void kern_device_destroy(kern_class* cls, uint32_t devt);
/* A character device with these operations, not yet added; null on failure. */
kern_cdev* kern_cdev_alloc(const kern_file_operations* fops);
/* Makes the device reachable for count numbers from dev. 0 or negated error. */
int kern_cdev_add(kern_cdev* cdev, uint32_t dev, unsigned int count);
/* Removes the device (added or not) and drops it. */
void kern_cdev_del(kern_cdev* cdev);

unsigned int kern_iminor(const kern_inode* inode);
kern_inode* kern_file_inode(const kern_file* file);
void* kern_file_private_data(const kern_file* file);
void kern_file_set_private_data(kern_file* file, void* data);

/* Who may capture. Non-zero when the current task has CAP_PERFMON or
 * CAP_SYS_ADMIN in the initial user namespace (perfmon_capable(), the
 * kernel's rule for system-wide tracing; audited as such checks are). */
int kern_perfmon_capable(void);
/* Non-zero when lockdown refuses handing kernel data to user space the way
 * tracing does (LOCKDOWN_TRACEFS, refused at the confidentiality level);
 * the lockdown module logs its own line. */
int kern_tracing_locked_down(void);

/* ---- Error numbers ----------------------------------------------------------
 *
 * The kernel's numbers; operations return them negated. */
#define KERN_EPERM 1
#define KERN_ENOENT 2
#define KERN_EIO 5
#define KERN_ENXIO 6
#define KERN_ENOMEM 12
#define KERN_EACCES 13
#define KERN_EFAULT 14
#define KERN_EBUSY 16
#define KERN_EEXIST 17
#define KERN_ENODEV 19
#define KERN_EINVAL 22
#define KERN_ENOTTY 25
#define KERN_ENOSPC 28
#define KERN_ERANGE 34

#ifdef __cplusplus
}
#endif

#endif /* QUORL_KERNEL_H */
