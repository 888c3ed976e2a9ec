// 32-bit x86 system-call number -> 64-bit x86 number of the same call.
//
// Numbering from the kernel's arch/x86/entry/syscalls/syscall_32.tbl and
// syscall_64.tbl. A 32-bit call maps to the 64-bit call it stands in for,
// including the variants that differ only in argument widths or structure
// layout: the 16-bit-id calls and their *32 forms, the *64 offset and stat
// forms, the old stat and uname layouts, the *_time64 calls. Calls with no
// 64-bit counterpart (waitpid, socketcall, ipc, the old signal calls, vm86)
// and unused numbers are IA32_NO_SYSCALL.
//
// The map covers the 32-bit numbering up to faccessat2 (439); the entries
// past it are 0. Nothing on AArch64 reads the map: the probes ignore 32-bit
// tasks.
#include "tables/syscall_table.h"

namespace {

constexpr uint32_t NONE = IA32_NO_SYSCALL;

}  // namespace

// clang-format off
extern constexpr uint32_t g_ia32_64_map[SYSCALL_TABLE_SIZE] = {
    /*   0 restart_syscall              */ 219,
    /*   1 exit                         */ 60,
    /*   2 fork                         */ 57,
    /*   3 read                         */ 0,
    /*   4 write                        */ 1,
    /*   5 open                         */ 2,
    /*   6 close                        */ 3,
    /*   7 waitpid                      */ NONE,
    /*   8 creat                        */ 85,
    /*   9 link                         */ 86,
    /*  10 unlink                       */ 87,
    /*  11 execve                       */ 59,
    /*  12 chdir                        */ 80,
    /*  13 time                         */ 201,
    /*  14 mknod                        */ 133,
    /*  15 chmod                        */ 90,
    /*  16 lchown                       */ 94,   // 16-bit ids
    /*  17 break                        */ NONE,
    /*  18 oldstat                      */ 4,    // stat
    /*  19 lseek                        */ 8,
    /*  20 getpid                       */ 39,
    /*  21 mount                        */ 165,
    /*  22 umount                       */ NONE,
    /*  23 setuid                       */ 105,  // 16-bit ids
    /*  24 getuid                       */ 102,  // 16-bit ids
    /*  25 stime                        */ NONE,
    /*  26 ptrace                       */ 101,
    /*  27 alarm                        */ 37,
    /*  28 oldfstat                     */ 5,    // fstat
    /*  29 pause                        */ 34,
    /*  30 utime                        */ 132,
    /*  31 stty                         */ NONE,
    /*  32 gtty                         */ NONE,
    /*  33 access                       */ 21,
    /*  34 nice                         */ NONE,
    /*  35 ftime                        */ NONE,
    /*  36 sync                         */ 162,
    /*  37 kill                         */ 62,
    /*  38 rename                       */ 82,
    /*  39 mkdir                        */ 83,
    /*  40 rmdir                        */ 84,
    /*  41 dup                          */ 32,
    /*  42 pipe                         */ 22,
    /*  43 times                        */ 100,
    /*  44 prof                         */ NONE,
    /*  45 brk                          */ 12,
    /*  46 setgid                       */ 106,  // 16-bit ids
    /*  47 getgid                       */ 104,  // 16-bit ids
    /*  48 signal                       */ NONE,
    /*  49 geteuid                      */ 107,  // 16-bit ids
    /*  50 getegid                      */ 108,  // 16-bit ids
    /*  51 acct                         */ 163,
    /*  52 umount2                      */ 166,
    /*  53 lock                         */ NONE,
    /*  54 ioctl                        */ 16,
    /*  55 fcntl                        */ 72,
    /*  56 mpx                          */ NONE,
    /*  57 setpgid                      */ 109,
    /*  58 ulimit                       */ NONE,
    /*  59 oldolduname                  */ 63,   // uname
    /*  60 umask                        */ 95,
    /*  61 chroot                       */ 161,
    /*  62 ustat                        */ 136,
    /*  63 dup2                         */ 33,
    /*  64 getppid                      */ 110,
    /*  65 getpgrp                      */ 111,
    /*  66 setsid                       */ 112,
    /*  67 sigaction                    */ NONE,
    /*  68 sgetmask                     */ NONE,
    /*  69 ssetmask                     */ NONE,
    /*  70 setreuid                     */ 113,  // 16-bit ids
    /*  71 setregid                     */ 114,  // 16-bit ids
    /*  72 sigsuspend                   */ NONE,
    /*  73 sigpending                   */ NONE,
    /*  74 sethostname                  */ 170,
    /*  75 setrlimit                    */ 160,
    /*  76 getrlimit                    */ 97,
    /*  77 getrusage                    */ 98,
    /*  78 gettimeofday                 */ 96,
    /*  79 settimeofday                 */ 164,
    /*  80 getgroups                    */ 115,  // 16-bit ids
    /*  81 setgroups                    */ 116,  // 16-bit ids
    /*  82 select                       */ 23,
    /*  83 symlink                      */ 88,
    /*  84 oldlstat                     */ 6,    // lstat
    /*  85 readlink                     */ 89,
    /*  86 uselib                       */ 134,
    /*  87 swapon                       */ 167,
    /*  88 reboot                       */ 169,
    /*  89 readdir                      */ NONE,
    /*  90 mmap                         */ 9,
    /*  91 munmap                       */ 11,
    /*  92 truncate                     */ 76,
    /*  93 ftruncate                    */ 77,
    /*  94 fchmod                       */ 91,
    /*  95 fchown                       */ 93,   // 16-bit ids
    /*  96 getpriority                  */ 140,
    /*  97 setpriority                  */ 141,
    /*  98 profil                       */ NONE,
    /*  99 statfs                       */ 137,
    /* 100 fstatfs                      */ 138,
    /* 101 ioperm                       */ 173,
    /* 102 socketcall                   */ NONE,
    /* 103 syslog                       */ 103,
    /* 104 setitimer                    */ 38,
    /* 105 getitimer                    */ 36,
    /* 106 stat                         */ 4,
    /* 107 lstat                        */ 6,
    /* 108 fstat                        */ 5,
    /* 109 olduname                     */ 63,   // uname
    /* 110 iopl                         */ 172,
    /* 111 vhangup                      */ 153,
    /* 112 idle                         */ NONE,
    /* 113 vm86old                      */ NONE,
    /* 114 wait4                        */ 61,
    /* 115 swapoff                      */ 168,
    /* 116 sysinfo                      */ 99,
    /* 117 ipc                          */ NONE,
    /* 118 fsync                        */ 74,
    /* 119 sigreturn                    */ NONE,
    /* 120 clone                        */ 56,
    /* 121 setdomainname                */ 171,
    /* 122 uname                        */ 63,
    /* 123 modify_ldt                   */ 154,
    /* 124 adjtimex                     */ 159,
    /* 125 mprotect                     */ 10,
    /* 126 sigprocmask                  */ NONE,
    /* 127 create_module                */ 174,
    /* 128 init_module                  */ 175,
    /* 129 delete_module                */ 176,
    /* 130 get_kernel_syms              */ 177,
    /* 131 quotactl                     */ 179,
    /* 132 getpgid                      */ 121,
    /* 133 fchdir                       */ 81,
    /* 134 bdflush                      */ NONE,
    /* 135 sysfs                        */ 139,
    /* 136 personality                  */ 135,
    /* 137 afs_syscall                  */ 183,
    /* 138 setfsuid                     */ 122,  // 16-bit ids
    /* 139 setfsgid                     */ 123,  // 16-bit ids
    /* 140 _llseek                      */ 8,    // lseek
    /* 141 getdents                     */ 78,
    /* 142 _newselect                   */ 23,   // select
    /* 143 flock                        */ 73,
    /* 144 msync                        */ 26,
    /* 145 readv                        */ 19,
    /* 146 writev                       */ 20,
    /* 147 getsid                       */ 124,
    /* 148 fdatasync                    */ 75,
    /* 149 _sysctl                      */ 156,
    /* 150 mlock                        */ 149,
    /* 151 munlock                      */ 150,
    /* 152 mlockall                     */ 151,
    /* 153 munlockall                   */ 152,
    /* 154 sched_setparam               */ 142,
    /* 155 sched_getparam               */ 143,
    /* 156 sched_setscheduler           */ 144,
    /* 157 sched_getscheduler           */ 145,
    /* 158 sched_yield                  */ 24,
    /* 159 sched_get_priority_max       */ 146,
    /* 160 sched_get_priority_min       */ 147,
    /* 161 sched_rr_get_interval        */ 148,
    /* 162 nanosleep                    */ 35,
    /* 163 mremap                       */ 25,
    /* 164 setresuid                    */ 117,  // 16-bit ids
    /* 165 getresuid                    */ 118,  // 16-bit ids
    /* 166 vm86                         */ NONE,
    /* 167 query_module                 */ 178,
    /* 168 poll                         */ 7,
    /* 169 nfsservctl                   */ 180,
    /* 170 setresgid                    */ 119,  // 16-bit ids
    /* 171 getresgid                    */ 120,  // 16-bit ids
    /* 172 prctl                        */ 157,
    /* 173 rt_sigreturn                 */ 15,
    /* 174 rt_sigaction                 */ 13,
    /* 175 rt_sigprocmask               */ 14,
    /* 176 rt_sigpending                */ 127,
    /* 177 rt_sigtimedwait              */ 128,
    /* 178 rt_sigqueueinfo              */ 129,
    /* 179 rt_sigsuspend                */ 130,
    /* 180 pread64                      */ 17,
    /* 181 pwrite64                     */ 18,
    /* 182 chown                        */ 92,   // 16-bit ids
    /* 183 getcwd                       */ 79,
    /* 184 capget                       */ 125,
    /* 185 capset                       */ 126,
    /* 186 sigaltstack                  */ 131,
    /* 187 sendfile                     */ 40,
    /* 188 getpmsg                      */ 181,
    /* 189 putpmsg                      */ 182,
    /* 190 vfork                        */ 58,
    /* 191 ugetrlimit                   */ 97,   // getrlimit
    /* 192 mmap2                        */ 9,    // mmap
    /* 193 truncate64                   */ 76,   // truncate
    /* 194 ftruncate64                  */ 77,   // ftruncate
    /* 195 stat64                       */ 4,    // stat
    /* 196 lstat64                      */ 6,    // lstat
    /* 197 fstat64                      */ 5,    // fstat
    /* 198 lchown32                     */ 94,   // lchown
    /* 199 getuid32                     */ 102,  // getuid
    /* 200 getgid32                     */ 104,  // getgid
    /* 201 geteuid32                    */ 107,  // geteuid
    /* 202 getegid32                    */ 108,  // getegid
    /* 203 setreuid32                   */ 113,  // setreuid
    /* 204 setregid32                   */ 114,  // setregid
    /* 205 getgroups32                  */ 115,  // getgroups
    /* 206 setgroups32                  */ 116,  // setgroups
    /* 207 fchown32                     */ 93,   // fchown
    /* 208 setresuid32                  */ 117,  // setresuid
    /* 209 getresuid32                  */ 118,  // getresuid
    /* 210 setresgid32                  */ 119,  // setresgid
    /* 211 getresgid32                  */ 120,  // getresgid
    /* 212 chown32                      */ 92,   // chown
    /* 213 setuid32                     */ 105,  // setuid
    /* 214 setgid32                     */ 106,  // setgid
    /* 215 setfsuid32                   */ 122,  // setfsuid
    /* 216 setfsgid32                   */ 123,  // setfsgid
    /* 217 pivot_root                   */ 155,
    /* 218 mincore                      */ 27,
    /* 219 madvise                      */ 28,
    /* 220 getdents64                   */ 217,
    /* 221 fcntl64                      */ 72,   // fcntl
    /* 222 (unused)                     */ NONE,
    /* 223 (unused)                     */ NONE,
    /* 224 gettid                       */ 186,
    /* 225 readahead                    */ 187,
    /* 226 setxattr                     */ 188,
    /* 227 lsetxattr                    */ 189,
    /* 228 fsetxattr                    */ 190,
    /* 229 getxattr                     */ 191,
    /* 230 lgetxattr                    */ 192,
    /* 231 fgetxattr                    */ 193,
    /* 232 listxattr                    */ 194,
    /* 233 llistxattr                   */ 195,
    /* 234 flistxattr                   */ 196,
    /* 235 removexattr                  */ 197,
    /* 236 lremovexattr                 */ 198,
    /* 237 fremovexattr                 */ 199,
    /* 238 tkill                        */ 200,
    /* 239 sendfile64                   */ 40,   // sendfile
    /* 240 futex                        */ 202,
    /* 241 sched_setaffinity            */ 203,
    /* 242 sched_getaffinity            */ 204,
    /* 243 set_thread_area              */ 205,
    /* 244 get_thread_area              */ 211,
    /* 245 io_setup                     */ 206,
    /* 246 io_destroy                   */ 207,
    /* 247 io_getevents                 */ 208,
    /* 248 io_submit                    */ 209,
    /* 249 io_cancel                    */ 210,
    /* 250 fadvise64                    */ 221,
    /* 251 (unused)                     */ NONE,
    /* 252 exit_group                   */ 231,
    /* 253 lookup_dcookie               */ 212,
    /* 254 epoll_create                 */ 213,
    /* 255 epoll_ctl                    */ 233,
    /* 256 epoll_wait                   */ 232,
    /* 257 remap_file_pages             */ 216,
    /* 258 set_tid_address              */ 218,
    /* 259 timer_create                 */ 222,
    /* 260 timer_settime                */ 223,
    /* 261 timer_gettime                */ 224,
    /* 262 timer_getoverrun             */ 225,
    /* 263 timer_delete                 */ 226,
    /* 264 clock_settime                */ 227,
    /* 265 clock_gettime                */ 228,
    /* 266 clock_getres                 */ 229,
    /* 267 clock_nanosleep              */ 230,
    /* 268 statfs64                     */ 137,  // statfs
    /* 269 fstatfs64                    */ 138,  // fstatfs
    /* 270 tgkill                       */ 234,
    /* 271 utimes                       */ 235,
    /* 272 fadvise64_64                 */ 221,  // fadvise64
    /* 273 vserver                      */ 236,
    /* 274 mbind                        */ 237,
    /* 275 get_mempolicy                */ 239,
    /* 276 set_mempolicy                */ 238,
    /* 277 mq_open                      */ 240,
    /* 278 mq_unlink                    */ 241,
    /* 279 mq_timedsend                 */ 242,
    /* 280 mq_timedreceive              */ 243,
    /* 281 mq_notify                    */ 244,
    /* 282 mq_getsetattr                */ 245,
    /* 283 kexec_load                   */ 246,
    /* 284 waitid                       */ 247,
    /* 285 (unused)                     */ NONE,
    /* 286 add_key                      */ 248,
    /* 287 request_key                  */ 249,
    /* 288 keyctl                       */ 250,
    /* 289 ioprio_set                   */ 251,
    /* 290 ioprio_get                   */ 252,
    /* 291 inotify_init                 */ 253,
    /* 292 inotify_add_watch            */ 254,
    /* 293 inotify_rm_watch             */ 255,
    /* 294 migrate_pages                */ 256,
    /* 295 openat                       */ 257,
    /* 296 mkdirat                      */ 258,
    /* 297 mknodat                      */ 259,
    /* 298 fchownat                     */ 260,
    /* 299 futimesat                    */ 261,
    /* 300 fstatat64                    */ 262,  // newfstatat
    /* 301 unlinkat                     */ 263,
    /* 302 renameat                     */ 264,
    /* 303 linkat                       */ 265,
    /* 304 symlinkat                    */ 266,
    /* 305 readlinkat                   */ 267,
    /* 306 fchmodat                     */ 268,
    /* 307 faccessat                    */ 269,
    /* 308 pselect6                     */ 270,
    /* 309 ppoll                        */ 271,
    /* 310 unshare                      */ 272,
    /* 311 set_robust_list              */ 273,
    /* 312 get_robust_list              */ 274,
    /* 313 splice                       */ 275,
    /* 314 sync_file_range              */ 277,
    /* 315 tee                          */ 276,
    /* 316 vmsplice                     */ 278,
    /* 317 move_pages                   */ 279,
    /* 318 getcpu                       */ 309,
    /* 319 epoll_pwait                  */ 281,
    /* 320 utimensat                    */ 280,
    /* 321 signalfd                     */ 282,
    /* 322 timerfd_create               */ 283,
    /* 323 eventfd                      */ 284,
    /* 324 fallocate                    */ 285,
    /* 325 timerfd_settime              */ 286,
    /* 326 timerfd_gettime              */ 287,
    /* 327 signalfd4                    */ 289,
    /* 328 eventfd2                     */ 290,
    /* 329 epoll_create1                */ 291,
    /* 330 dup3                         */ 292,
    /* 331 pipe2                        */ 293,
    /* 332 inotify_init1                */ 294,
    /* 333 preadv                       */ 295,
    /* 334 pwritev                      */ 296,
    /* 335 rt_tgsigqueueinfo            */ 297,
    /* 336 perf_event_open              */ 298,
    /* 337 recvmmsg                     */ 299,
    /* 338 fanotify_init                */ 300,
    /* 339 fanotify_mark                */ 301,
    /* 340 prlimit64                    */ 302,
    /* 341 name_to_handle_at            */ 303,
    /* 342 open_by_handle_at            */ 304,
    /* 343 clock_adjtime                */ 305,
    /* 344 syncfs                       */ 306,
    /* 345 sendmmsg                     */ 307,
    /* 346 setns                        */ 308,
    /* 347 process_vm_readv             */ 310,
    /* 348 process_vm_writev            */ 311,
    /* 349 kcmp                         */ 312,
    /* 350 finit_module                 */ 313,
    /* 351 sched_setattr                */ 314,
    /* 352 sched_getattr                */ 315,
    /* 353 renameat2                    */ 316,
    /* 354 seccomp                      */ 317,
    /* 355 getrandom                    */ 318,
    /* 356 memfd_create                 */ 319,
    /* 357 bpf                          */ 321,
    /* 358 execveat                     */ 322,
    /* 359 socket                       */ 41,
    /* 360 socketpair                   */ 53,
    /* 361 bind                         */ 49,
    /* 362 connect                      */ 42,
    /* 363 listen                       */ 50,
    /* 364 accept4                      */ 288,
    /* 365 getsockopt                   */ 55,
    /* 366 setsockopt                   */ 54,
    /* 367 getsockname                  */ 51,
    /* 368 getpeername                  */ 52,
    /* 369 sendto                       */ 44,
    /* 370 sendmsg                      */ 46,
    /* 371 recvfrom                     */ 45,
    /* 372 recvmsg                      */ 47,
    /* 373 shutdown                     */ 48,
    /* 374 userfaultfd                  */ 323,
    /* 375 membarrier                   */ 324,
    /* 376 mlock2                       */ 325,
    /* 377 copy_file_range              */ 326,
    /* 378 preadv2                      */ 327,
    /* 379 pwritev2                     */ 328,
    /* 380 pkey_mprotect                */ 329,
    /* 381 pkey_alloc                   */ 330,
    /* 382 pkey_free                    */ 331,
    /* 383 statx                        */ 332,
    /* 384 arch_prctl                   */ 158,
    /* 385 io_pgetevents                */ 333,
    /* 386 rseq                         */ 334,
    /* 387 (unused)                     */ NONE,
    /* 388 (unused)                     */ NONE,
    /* 389 (unused)                     */ NONE,
    /* 390 (unused)                     */ NONE,
    /* 391 (unused)                     */ NONE,
    /* 392 (unused)                     */ NONE,
    /* 393 semget                       */ 64,
    /* 394 semctl                       */ 66,
    /* 395 shmget                       */ 29,
    /* 396 shmctl                       */ 31,
    /* 397 shmat                        */ 30,
    /* 398 shmdt                        */ 67,
    /* 399 msgget                       */ 68,
    /* 400 msgsnd                       */ 69,
    /* 401 msgrcv                       */ 70,
    /* 402 msgctl                       */ 71,
    /* 403 clock_gettime64              */ 228,  // clock_gettime
    /* 404 clock_settime64              */ 227,  // clock_settime
    /* 405 clock_adjtime64              */ 305,  // clock_adjtime
    /* 406 clock_getres_time64          */ 229,  // clock_getres
    /* 407 clock_nanosleep_time64       */ 230,  // clock_nanosleep
    /* 408 timer_gettime64              */ 224,  // timer_gettime
    /* 409 timer_settime64              */ 223,  // timer_settime
    /* 410 timerfd_gettime64            */ 287,  // timerfd_gettime
    /* 411 timerfd_settime64            */ 286,  // timerfd_settime
    /* 412 utimensat_time64             */ 280,  // utimensat
    /* 413 pselect6_time64              */ 270,  // pselect6
    /* 414 ppoll_time64                 */ 271,  // ppoll
    /* 415 (unused)                     */ NONE,
    /* 416 io_pgetevents_time64         */ 333,  // io_pgetevents
    /* 417 recvmmsg_time64              */ 299,  // recvmmsg
    /* 418 mq_timedsend_time64          */ 242,  // mq_timedsend
    /* 419 mq_timedreceive_time64       */ 243,  // mq_timedreceive
    /* 420 semtimedop_time64            */ 220,  // semtimedop
    /* 421 rt_sigtimedwait_time64       */ 128,  // rt_sigtimedwait
    /* 422 futex_time64                 */ 202,  // futex
    /* 423 sched_rr_get_interval_time64 */ 148,  // sched_rr_get_interval
    /* 424 pidfd_send_signal            */ 424,
    /* 425 io_uring_setup               */ 425,
    /* 426 io_uring_enter               */ 426,
    /* 427 io_uring_register            */ 427,
    /* 428 open_tree                    */ 428,
    /* 429 move_mount                   */ 429,
    /* 430 fsopen                       */ 430,
    /* 431 fsconfig                     */ 431,
    /* 432 fsmount                      */ 432,
    /* 433 fspick                       */ 433,
    /* 434 pidfd_open                   */ 434,
    /* 435 clone3                       */ 435,
    /* 436 close_range                  */ 436,
    /* 437 openat2                      */ 437,
    /* 438 pidfd_getfd                  */ 438,
    /* 439 faccessat2                   */ 439,
    /* 440                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 448                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 456                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 464                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 472                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 480                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 488                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 496                              */ 0, 0, 0, 0, 0, 0, 0, 0,
    /* 504                              */ 0, 0, 0, 0, 0, 0, 0, 0,
};
// clang-format on

namespace {

constexpr uint32_t LAST_MAPPED = 439;

constexpr uint32_t count_nonzero() {
  uint32_t n = 0;
  for (uint32_t v : g_ia32_64_map) n += v != 0;
  return n;
}

constexpr bool tail_is_zero() {
  for (uint32_t nr = LAST_MAPPED + 1; nr < SYSCALL_TABLE_SIZE; ++nr)
    if (g_ia32_64_map[nr] != 0) return false;
  return true;
}

// Every covered entry is non-zero except read's (3 -> 0).
static_assert(count_nonzero() == (LAST_MAPPED + 1) - 1);
static_assert(tail_is_zero());

}  // namespace
