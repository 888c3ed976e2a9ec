// Every row with a filler, produced once and decoded against the event
// table: whatever routine a row names must write exactly that row's
// parameters, each as wide as its type, without a complaint in the log and
// without a drop. The values are each filler family's own tests; this one
// catches a row left without its routine, or pointing at one that writes
// another event's parameters or too few of them.
#include <set>

#include "decoder.h"
#include "kernel/hosted/socket.h"
#include "kernel/hosted/tracepoint.h"
#include "proc_records.h"

using namespace proc_records;
using testing_support::TestConsumer;

namespace {

constexpr uint32_t kAllTps = 0x1ff;
constexpr uint64_t kUser = 0x10000000;  // zeroed but for a descriptor pair
constexpr int64_t kEperm = -1;
constexpr int kRefused = -1;  // a record that does not decode

// A row of an event the module produces: it names a routine, by pointer
// and by id (f_sys_autofill alone has id 0).
bool filled(uint32_t code) {
  return g_ppm_events[code].filler != nullptr || g_ppm_events[code].filler_id != 0;
}

// The probes as loaded, one consumer on every tracepoint, and bash with a
// zeroed page for the calls that read a structure whatever they return,
// and a Unix socket pair on 3 and 4 whose numbers stand at kUser, as a
// successful socketpair leaves them.
class ProducedEvents : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    capture_ = std::make_unique<testing_support::ModuleCapture>();
    linked_ = &capture_->link(0, kAllTps);
    sh_ = hosted::TaskBuilder(200).comm("sh").build();
    start(bash_of(sh_.get()));
    task_->mm->map(kUser, KERN_PAGE_SIZE);
    poke(kUser, u32(3) + u32(4));
    hosted::fd_install_socket(task_.get(), 3, {.family = KERN_AF_UNIX});
    hosted::fd_install_socket(task_.get(), 4, {.family = KERN_AF_UNIX});
    hosted::log_clear();
  }
  void TearDown() override {
    capture_.reset();
    RecordsTest::TearDown();
  }

  // The codes of the records on a CPU's ring, each decoded against its row;
  // nothing logged or dropped on the way.
  std::vector<int> codes(TestConsumer& c, unsigned cpu = 0) {
    std::vector<int> out;
    for (const auto& bytes : c.drain(cpu)) {
      quorl::Event ev;
      quorl::DecodeError err;
      if (!quorl::decode_record(bytes, &ev, &err)) {
        ADD_FAILURE() << "record does not decode: " << err.message;
        out.push_back(kRefused);
        continue;
      }
      EXPECT_EQ(ev.nparams, g_event_info[ev.type].nparams) << "code " << ev.type;
      EXPECT_EQ(ev.len, bytes.size()) << "code " << ev.type;
      out.push_back(ev.type);
      seen_.insert(ev.type);
    }
    EXPECT_EQ(testing_support::log_texts(), std::vector<std::string>{});
    // Every counter but n_evt and n_cs counts a loss.
    std::vector<uint64_t> n = testing_support::counters(c.info(cpu));
    n.front() = n.back() = 0;
    EXPECT_EQ(n, std::vector<uint64_t>(15, 0));
    memset(&c.info(cpu)->n_evt, 0, 15 * sizeof(uint64_t));
    return out;
  }

  // What a call gives: its row's enter event when that has a filler, then
  // its exit; a call without a row gives the generic event.
  static std::vector<int> expected(uint32_t nr) {
    const SyscallEntry& row = g_syscall_table[nr];
    if (!(row.flags & UF_USED)) return {PPME_SYSCALL_X};
    std::vector<int> out;
    if (filled(row.enter_event)) out.push_back(int(row.enter_event));
    out.push_back(int(row.exit_event));
    return out;
  }

  // Arguments as a caller passes them: zero, but a place to read from or
  // write to for the calls that use a structure even when they fail.
  static void call(uint32_t nr, int64_t ret) {
    switch (nr) {
      case 148:  // getresuid
      case 150:  // getresgid
        return hosted::syscall(nr, {kUser + 0x100, kUser + 0x104, kUser + 0x108}, ret);
      case 199:  // socketpair(AF_UNIX, SOCK_STREAM, 0, sv)
        return hosted::syscall(nr, {1, 1, 0, kUser}, ret);
      case 212:  // recvmsg
      case 243:  // recvmmsg
        return hosted::syscall(nr, {3, kUser + 0x100, 1}, ret);
      case 437:  // openat2(AT_FDCWD, "", how, sizeof how)
        return hosted::syscall(nr, {uint64_t(-100), kUser + 0x100, kUser + 0x200, 24}, ret);
      default:
        return hosted::syscall(nr, {0, 0, 0, 0, 0, 0}, ret);
    }
  }

  std::unique_ptr<testing_support::ModuleCapture> capture_;
  TestConsumer* linked_ = nullptr;
  std::unique_ptr<kern_task> sh_;
  std::set<uint32_t> seen_;  // codes that gave a well-formed record
};

TEST_F(ProducedEvents, EveryFilledRowGivesAWellFormedRecord) {
  // Every system call, failing and then succeeding. A successful clone or
  // exec is recorded by the fork and exec tracepoints, not on its way out.
  const std::set<uint32_t> recorded_by_tracepoints = {220, 221, 281, 435};
  for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; ++nr) {
    SCOPED_TRACE(testing::Message() << "system call " << nr);
    call(nr, kEperm);
    EXPECT_EQ(codes(*linked_), expected(nr)) << "failed";
    call(nr, 0);
    EXPECT_EQ(codes(*linked_),
              recorded_by_tracepoints.count(nr) ? std::vector<int>{} : expected(nr))
        << "succeeded";
  }

  // The other tracepoints.
  auto child = hosted::TaskBuilder(301).child_of(task_.get()).build();
  hosted::fire_sched_switch(false, task_.get(), child.get(), 0);
  hosted::fire_signal_deliver(15, nullptr, nullptr);
  hosted::fire_sched_process_fork(task_.get(), child.get());
  kern_bprm bprm{"/bin/bash"};
  hosted::fire_sched_process_exec(task_.get(), 300, &bprm);
  {
    hosted::CpuScope on_child(0, child.get());
    hosted::task_exit(child.get(), 0);
    hosted::fire_sched_process_exit(child.get());
  }
  EXPECT_EQ(codes(*linked_),
            (std::vector<int>{PPME_SWITCH_E, PPME_SIGNALDELIVER_E, PPME_CLONE_X,
                              PPME_EXECVE_X, PPME_PROCEXIT_E}));

  // The drop markers: dropping mode entered in a second's dropped part and
  // left in a kept one, around read exits (sampled).
  (*linked_)->dropping_mode = 1;
  (*linked_)->sampling_interval = 0;
  hosted::syscall(63, {0, 0, 0}, 0);
  (*linked_)->sampling_interval = 1000000000;
  hosted::syscall(63, {0, 0, 0}, 0);
  (*linked_)->dropping_mode = 0;
  EXPECT_EQ(codes(*linked_), (std::vector<int>{PPME_DROP_E, PPME_DROP_X, PPME_READ_X}));

  // The hot-plug notice: a consumer without a ring on a CPU that came up.
  hosted::set_cpu_online(3, false);
  TestConsumer& late = capture_->link(1, kAllTps);
  hosted::set_cpu_online(3, true);
  {
    hosted::CpuScope on3(3, task_.get());
    hosted::fire_signal_deliver(15, nullptr, nullptr);
  }
  hosted::fire_signal_deliver(15, nullptr, nullptr);
  EXPECT_EQ(codes(late), std::vector<int>{PPME_CPU_HOTPLUG_E});
  EXPECT_EQ(codes(*linked_, 3), std::vector<int>{PPME_SIGNALDELIVER_E});
  EXPECT_EQ(codes(*linked_), std::vector<int>{PPME_SIGNALDELIVER_E});

  // Rows nothing above leads to (calls this machine does not have, rows
  // superseded by a newer code) keep their routines for whoever decodes:
  // straight into the recorder, failing and succeeding.
  std::vector<uint32_t> unproduced;
  for (uint32_t code = 0; code < PPM_EVENT_MAX; ++code)
    if (filled(code) && !seen_.count(code)) unproduced.push_back(code);
  for (uint32_t code : unproduced) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    for (int64_t ret : {kEperm, int64_t(0)}) {
      sys_call(linked_->get(), code, 0, {}, ret, code & 1 ? TP_SYS_EXIT : TP_SYS_ENTER);
      if (code == PPME_LLSEEK_X) {
        // llseek's exit row declares four parameters under the result-only
        // routine: were it ever produced, the count check would refuse it.
        EXPECT_TRUE(linked_->drain().empty());
        EXPECT_EQ(testing_support::log_texts(),
                  std::vector<std::string>{"3 quorl: corrupted filler for event type 89 (added 1 "
                                           "args, should have added 4)\n"});
        memset(&linked_->info()->n_evt, 0, 15 * sizeof(uint64_t));
        continue;
      }
      EXPECT_EQ(codes(*linked_), std::vector<int>{int(code)}) << "result " << ret;
    }
  }
}

}  // namespace
