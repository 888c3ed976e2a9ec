// Probes and their attachment: which occurrences reach the recorder, under
// which codes, how hits are counted, and registration on demand.
#include <atomic>
#include <thread>

#include "kernel/hosted/process.h"
#include "kernel/hosted/tracepoint.h"
#include "fillers/fillers.h"
#include "main/tracepoints.h"
#include "support.h"

using testing_support::counters;
using testing_support::fill_empty_params;
using testing_support::FillerOverride;
using testing_support::log_texts;
using testing_support::TestConsumer;

namespace {

// Probes, tracepoints and hit counters as the module sets them up at load,
// with consumers linked into the list.
class ProbeTest : public ::testing::Test {
 protected:
  // The module capture is created after the hosted kernel is reset, so that it is set up on the
  // reset state, and the task exists before the CPU scope that runs it. Task 300 is then current
  // on CPU 0 for the whole test.
  void SetUp() override {
    hosted::reset();
    g_verbose = false;
    capture_ = std::make_unique<testing_support::ModuleCapture>();
    task_ = hosted::make_task(300);
    scope_ = std::make_unique<hosted::CpuScope>(0, task_.get());
  }

  // The capture goes first, while the task and its CPU scope still exist; those follow in reverse
  // order of declaration.
  void TearDown() override { capture_.reset(); }

  TestConsumer& linked(uint32_t id, uint32_t tps) { return capture_->link(id, tps); }

  // Types of every record on CPU 0.
  static std::vector<uint16_t> types(TestConsumer& c, unsigned cpu = 0) {
    // Draining takes the records out, so a later call returns just what came since. The type sits
    // at byte 20 of the header, low byte first: 0x32, 0x01 reads as 306.
    std::vector<uint16_t> out;
    for (auto& bytes : c.drain(cpu)) out.push_back(uint16_t(bytes[20] | (bytes[21] << 8)));
    return out;
  }

  std::unique_ptr<kern_task> task_;
  std::unique_ptr<hosted::CpuScope> scope_;
  std::unique_ptr<testing_support::ModuleCapture> capture_;
};

// Bits 0 to 8, one for each tracepoint id.
constexpr uint32_t kAllTps = 0x1ff;

TEST_F(ProbeTest, EnterEventsOnlyForTheThreeCalls) {
  TestConsumer& c = linked(0, kAllTps);
  std::vector<std::unique_ptr<FillerOverride>> fills;
  // These codes get a filler that pushes empty parameters, so the records depend on the dispatch
  // alone. Code 1, the generic event, is left out and runs its own filler.
  for (uint32_t code : {306u, 307u, 22u, 23u, 326u, 327u, 7u, 5u})
    fills.push_back(std::make_unique<FillerOverride>(code, fill_empty_params));

  struct Case {
    long nr;
    std::vector<uint16_t> records;
  };
  const Case cases[] = {
      {56, {306, 307}},   // openat
      {203, {22, 23}},    // connect
      {437, {326, 327}},  // openat2
      {63, {7}},          // read
      {57, {5}},          // close
      {172, {1}},         // getpid: generic
      {22, {1}},          // no event pair of its own
  };
  for (const Case& k : cases) {
    hosted::syscall(k.nr, {3, 0, 0}, 0);
    EXPECT_EQ(types(c), k.records) << k.nr;
  }
}

TEST_F(ProbeTest, GenericEventCarriesCodeAndNativeNumber) {
  TestConsumer& c = linked(0, kAllTps);
  hosted::syscall(22, {}, 0);  // routing row 22 has no events, code 218
  auto recs = c.drain();
  ASSERT_EQ(recs.size(), 1u);
  quorl::Record r;
  ASSERT_TRUE(r.parse(recs[0]));
  EXPECT_EQ(r.type(), 1);
  EXPECT_EQ(r.tid(), 300);
  ASSERT_EQ(r.param(0).size(), 2u);
  // Numbers are stored low byte first. 218 is the event code from the routing row, 22 the number
  // the task called with; of the latter just the low byte is compared.
  EXPECT_EQ(r.param(0)[0] | (r.param(0)[1] << 8), 218);
  ASSERT_EQ(r.param(1).size(), 2u);
  EXPECT_EQ(r.param(1)[0], 22);
}

TEST_F(ProbeTest, HitsAndFilters) {
  TestConsumer& c = linked(0, kAllTps);
  auto compat = hosted::make_task(301);
  compat->compat = true;
  FillerOverride read_x(7, fill_empty_params);
  kern_regs regs{};

  struct Case {
    const char* what;
    kern_task* task;
    long nr;  // saved number
    // Growth of the hit total over one entry and one exit. It can exceed the records: call 600 is
    // counted once and gives none.
    uint64_t hits;
    size_t records;
  };
  const Case cases[] = {
      {"read: exit only", task_.get(), 63, 1, 1},
      {"openat: enter and exit", task_.get(), 56, 2, 2},
      {"above 511", task_.get(), 600, 1, 0},
      {"negative", task_.get(), -1, 0, 0},
      {"32-bit task", compat.get(), 63, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    hosted::CpuScope on(1, k.task);
    uint64_t before = tracepoint_hits_total();
    // The exit probe is handed the registers but no number, so the number has to be stored in them
    // before either probe fires. As an int32_t, -1 stays negative.
    regs.syscallno = int32_t(k.nr);
    hosted::fire_sys_enter(&regs, k.nr);
    hosted::fire_sys_exit(&regs, 0);
    EXPECT_EQ(tracepoint_hits_total() - before, k.hits);
    EXPECT_EQ(c.drain(1).size(), k.records);
  }
  // A 32-bit task's context switches and signals are recorded.
  hosted::CpuScope on(1, compat.get());
  FillerOverride sw(152, fill_empty_params);
  FillerOverride sig(232, fill_empty_params);
  hosted::fire_sched_switch(false, compat.get(), task_.get(), 0);
  hosted::fire_signal_deliver(15, nullptr, nullptr);
  EXPECT_EQ(types(c, 1), (std::vector<uint16_t>{152, 232}));
}

TEST_F(ProbeTest, CloneAndExecChildSides) {
  TestConsumer& c = linked(0, kAllTps);
  FillerOverride clone_x(223, fill_empty_params);
  FillerOverride execve_x(293, fill_empty_params);
  FillerOverride execveat_x(331, fill_empty_params);
  struct Case {
    long nr;
    int64_t ret;
    std::vector<uint16_t> records;
  };
  // The result decides which side records. Clone gives an exit record for 301 and -11 alike, while
  // 0 gives none, because the child is recorded from the fork tracepoint. For the exec calls only
  // a failure gives a record here.
  const Case cases[] = {
      {220, 301, {223}},  // clone in the parent
      {220, 0, {}},       // the child's return
      {220, -11, {223}},  // failed clone
      {221, 0, {}},       // successful execve: the exec probe records it
      {221, -2, {293}},   // failed execve
      {281, 0, {}},       // execveat
      {281, -2, {331}},
  };
  for (const Case& k : cases) {
    hosted::syscall(k.nr, {0}, k.ret);
    EXPECT_EQ(types(c), k.records) << k.nr << " " << k.ret;
  }
}

TEST_F(ProbeTest, ProcessTracepointsIgnoreKernelThreads) {
  TestConsumer& c = linked(0, kAllTps);
  FillerOverride ex(186, fill_empty_params);
  FillerOverride sw(152, fill_empty_params);
  auto kthread = hosted::make_task(2);
  kthread->kthread = true;
  auto child = hosted::make_task(400);

  {
    // Takes the place of task_ on CPU 0 until the block ends; the events after it run on task_
    // again.
    hosted::CpuScope on(0, kthread.get());
    uint64_t before = tracepoint_hits_total();
    hosted::fire_sched_process_exit(kthread.get());
    hosted::fire_sched_process_fork(kthread.get(), child.get());
    hosted::fire_sched_process_exec(kthread.get(), 2, nullptr);
    hosted::fire_sched_switch(false, kthread.get(), task_.get(), 0);
    EXPECT_EQ(tracepoint_hits_total() - before, 4u);  // counted on entry
    EXPECT_EQ(types(c), (std::vector<uint16_t>{152}));
    EXPECT_EQ(counters(c.info())[0], 1u);  // only the switch reached the ring
  }
  hosted::fire_sched_process_exit(task_.get());
  EXPECT_EQ(types(c), (std::vector<uint16_t>{186}));
  // Fork and exec reach the recorder under the clone and execve exit codes.
  hosted::fire_sched_process_fork(task_.get(), child.get());
  hosted::fire_sched_process_exec(task_.get(), 300, nullptr);
  EXPECT_EQ(counters(c.info())[0], 4u);
}

TEST_F(ProbeTest, ForkRecordBelongsToTheChildAndExecIsRecordedOnce) {
  TestConsumer& c = linked(0, kAllTps);
  auto parent = hosted::TaskBuilder(700).comm("sh").args({"sh", "-c", "ls"}).build();
  auto child = hosted::TaskBuilder(701).child_of(parent.get()).build();
  // Both the fork and the clone's return run on the parent, so tid 701 in the fork's record cannot
  // come from the task on the CPU.
  hosted::CpuScope on(2, parent.get());
  // Inside clone the fork tracepoint fires; then clone returns in the parent.
  hosted::fire_sched_process_fork(parent.get(), child.get());
  hosted::syscall(220, {0x11}, 701);
  auto recs = c.drain(2);
  ASSERT_EQ(recs.size(), 2u);
  quorl::Record from_fork, from_exit;
  ASSERT_TRUE(from_fork.parse(recs[0]));
  ASSERT_TRUE(from_exit.parse(recs[1]));
  EXPECT_EQ(from_exit.type(), 223);
  EXPECT_EQ(from_exit.tid(), 700);
  EXPECT_EQ(from_fork.type(), 223);
  EXPECT_EQ(from_fork.tid(), 701);

  // A successful execve: only the exec tracepoint's record.
  hosted::CpuScope in_child(2, child.get());
  // This return with 0 must give nothing: the check below expects one 293, and a second would mean
  // the exec was recorded twice.
  hosted::syscall(221, {0}, 0);
  kern_bprm bprm{"/bin/ls"};
  hosted::fire_sched_process_exec(child.get(), 701, &bprm);
  EXPECT_EQ(types(c, 2), (std::vector<uint16_t>{293}));
}

// A multiple-message filler stand-in: reports a count taken from the result.
int fill_messages(EventArgs* a) {
  int64_t ret = int64_t(kern_regs_return_value(a->regs));
  // The probe loops on this count, with mmsg_index as the pass number: a result of 3 gives indexes
  // 0, 1 and 2. An error becomes 0 and not a huge unsigned value, and a count of 0 still leaves
  // the one record being filled.
  a->mmsg_count = ret > 0 ? uint32_t(ret) : 0;
  // The index goes in as the first parameter, so that the passes can be told apart. The rest are
  // pushed empty until curarg reaches nargs, or until a push fails.
  int res = val_to_ring(a, a->mmsg_index, 0, false, 0);
  while (res == FILL_OK && a->curarg < a->nargs) res = push_empty_param(a);
  return res;
}

TEST_F(ProbeTest, MultipleMessageLoop) {
  TestConsumer& c = linked(0, kAllTps);
  FillerOverride send(51, fill_messages);
  FillerOverride recv(55, fill_messages);
  hosted::syscall(269, {3}, 3);  // sendmmsg handled 3 messages
  auto recs = c.drain();
  ASSERT_EQ(recs.size(), 3u);
  for (uint64_t i = 0; i < 3; i++) {
    quorl::Record r;
    ASSERT_TRUE(r.parse(recs[i]));
    EXPECT_EQ(r.type(), 51);
    EXPECT_EQ(r.param(0)[0], i);  // message index
  }
  hosted::syscall(243, {3}, -1);  // recvmmsg failed: one record
  EXPECT_EQ(types(c), (std::vector<uint16_t>{55}));

  // Nobody selects the call: no filler runs, so the loop runs its full bound,
  // each hand-over refused.
  c->syscalls_mask[269 / 64] &= ~(1ull << (269 % 64));
  // With bit 13 of word 4 cleared (4 * 64 + 13 = 269), the consumer no longer selects sendmmsg.
  // The hit is counted once for the probe call, not once for each pass of the loop.
  uint64_t before = tracepoint_hits_total();
  hosted::syscall(269, {3}, 3);
  EXPECT_EQ(tracepoint_hits_total() - before, 1u);
  EXPECT_EQ(counters(c.info())[0], 4u);  // n_evt unchanged by the refusals
}

TEST_F(ProbeTest, EnterRowWithoutUsedFlagIsLogged) {
  TestConsumer& c = linked(0, kAllTps);
  FillerOverride enter(306, fill_empty_params);
  FillerOverride exit(307, fill_empty_params);
  {
    // The patch lasts for this block. The ordinary openat after it relies on the row having its
    // flags back.
    testing_support::ConstPatch<uint32_t> unused(g_syscall_table[56].flags, 0);
    kern_regs regs{};
    regs.syscallno = 56;
    hosted::fire_sys_enter(&regs, 56);
    EXPECT_TRUE(c.drain().empty());
    // log_texts hands over the collected lines and clears them, so the last check of the test can
    // expect none. The leading 3 is the kernel's error level.
    EXPECT_EQ(log_texts(), (std::vector<std::string>{
                               "3 quorl: Event associated to syscall ID 56 doesn't have an UF_USED "
                               "flag. This is a bug, as the syscall_enter probe is meant only for "
                               "calling fillers for system calls supporting TOCTOU mitigation "
                               "through enter event generation\n"}));
  }
  hosted::syscall(56, {0}, 3);
  EXPECT_EQ(types(c), (std::vector<uint16_t>{306, 307}));
  EXPECT_TRUE(log_texts().empty());
}

// ---- Attachment -------------------------------------------------------------

TEST_F(ProbeTest, TwoConsumersShareATracepoint) {
  TestConsumer& a = linked(0, 0);
  TestConsumer& b = linked(1, 0);
  set_consumer_tracepoints(a.get(), 1u << 1);
  // Two kinds of mask are checked. g_tracepoints_attached has a bit per tracepoint, so id 1 alone
  // gives 2. g_tracepoints_refs has, for each tracepoint, a bit per consumer holding it, so
  // consumers 0 and 1 together give 3.
  EXPECT_EQ(g_tracepoints_attached, 2u);
  EXPECT_EQ(g_tracepoints_refs[1], 1u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
  set_consumer_tracepoints(b.get(), 1u << 1);
  EXPECT_EQ(g_tracepoints_refs[1], 3u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);

  hosted::syscall(63, {0}, 1);
  EXPECT_GT(tracepoint_hits_total(), 0u);
  // Clears bit 0 of the references, 3 becoming 2. The probe stays registered and the hits are
  // kept, because a tracepoint is taken down with its last holder.
  set_consumer_tracepoints(a.get(), 0);
  EXPECT_EQ(g_tracepoints_refs[1], 2u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 1);
  EXPECT_GT(tracepoint_hits_total(), 0u);
  set_consumer_tracepoints(b.get(), 0);
  EXPECT_EQ(g_tracepoints_attached, 0u);
  EXPECT_EQ(g_tracepoints_refs[1], 0u);
  EXPECT_EQ(hosted::tracepoint_probe_count("sys_exit"), 0);
  EXPECT_EQ(tracepoint_hits_total(), 0u);  // zeroed after the barrier
}

TEST_F(ProbeTest, PageFaultIdsAreBookkeptOnly) {
  TestConsumer& a = linked(0, 0);
  set_consumer_tracepoints(a.get(), (1u << 4) | (1u << 5));
  // Bits 4 and 5 make 0x30: the ids are claimed like the others, although no tracepoint gains a
  // probe.
  EXPECT_EQ(g_tracepoints_attached, 0x30u);
  EXPECT_EQ(g_tracepoints_refs[4], 1u);
  EXPECT_EQ(g_tracepoints_refs[5], 1u);
  for (const char* name : kmod_prog_names) {
    if (hosted::tracepoint(name)) {
      EXPECT_EQ(hosted::tracepoint_probe_count(name), 0) << name;
    }
  }
  set_consumer_tracepoints(a.get(), 0);
  EXPECT_EQ(g_tracepoints_attached, 0u);
}

TEST_F(ProbeTest, RegistrationFailureStopsTheSet) {
  TestConsumer& a = linked(0, 0);
  g_verbose = true;
  a->tp_set = 1u << 12;  // bits above 8 are kept, never looked at
  hosted::tracepoint_fail_register("sched_switch");
  // The ids are taken in ascending order: 1 is attached, 3 fails and 6 is not tried. What was
  // attached before the failure stays, so the error does not mean that nothing is held. Bit 20 is
  // not taken into tp_set.
  EXPECT_EQ(set_consumer_tracepoints(a.get(), (1u << 1) | (1u << 3) | (1u << 6) | (1u << 20)),
            -KERN_ENOMEM);
  EXPECT_EQ(g_tracepoints_attached, 2u);
  EXPECT_EQ(g_tracepoints_refs[3], 0u);
  EXPECT_EQ(g_tracepoints_refs[6], 0u);
  EXPECT_EQ(hosted::tracepoint_probe_count("signal_deliver"), 0);
  // The tracepoint that failed is not claimed.
  EXPECT_EQ(a->tp_set, (1u << 1) | (1u << 12));
  // The sets are logged as decimal masks: 1048650 is the requested 2 + 8 + 64 + 2^20, and 4098 is
  // 2 + 4096, the attached id 1 and the kept bit 12.
  auto lines = log_texts();
  const std::string key = hosted::format_kernel("%p", a->owner_task);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "6 quorl: consumer " + key + " | requested tp set: 1048650\n",
                       "3 quorl: can't attach the sched_switch tracepoint\n",
                       "6 quorl: consumer " + key + " | set tp set: 4098\n"}));
  // A later request tries again.
  set_consumer_tracepoints(a.get(), (1u << 1) | (1u << 3) | (1u << 6));
  // The injected failure was used up by one attempt, so ids 3 and 6 now attach: 2 + 8 + 64 = 0x4a.
  EXPECT_EQ(g_tracepoints_attached, 0x4au);
}

TEST_F(ProbeTest, ConsumerIdOutOfRangeHoldsNothing) {
  TestConsumer& a = linked(31, 0);
  set_consumer_tracepoints(a.get(), 1u << 1);
  EXPECT_EQ(g_tracepoints_refs[1], 1u << 31);
  set_consumer_tracepoints(a.get(), 0);
  EXPECT_EQ(g_tracepoints_attached, 0u);
}

// The grace period after the last detachment is waited for under the
// consumer mutex: only when a probe came off since the last wait.
struct SyncStep {
  int consumer;     // 0 or 1
  uint32_t tps;     // the set it asks for
  uint64_t waits;   // grace periods waited for by that call
};
struct SyncCase {
  const char* name;
  std::vector<SyncStep> steps;
  const char* failing = nullptr;  // a tracepoint whose next registration fails
};

TEST_F(ProbeTest, DetachWaitsOnlyWhenAProbeCameOff) {
  // A wait is due when nothing is left attached and a probe came off since the last wait. In the
  // last case id 0 comes off in the second step while id 4 is still held, so there is no wait. The
  // third step drops id 4 and fails to attach id 6, and the empty set then waits once.
  const SyncCase cases[] = {
      {"nothing held, nothing asked", {{0, 0, 0}, {0, 0, 0}}},
      {"last probe off", {{0, 1u << 1, 0}, {0, 0, 1}}},
      {"several probes off at once", {{0, (1u << 0) | (1u << 1) | (1u << 3), 0}, {0, 0, 1}}},
      {"page-fault ids have no probe", {{0, (1u << 4) | (1u << 5), 0}, {0, 0, 0}}},
      {"probe off while another stays", {{0, (1u << 0) | (1u << 1), 0}, {0, 1u << 0, 0}, {0, 0, 1}}},
      // The probe that came off earlier is waited for once nothing is left.
      {"probe off, then a page-fault id", {{0, (1u << 1) | (1u << 4), 0}, {0, 1u << 4, 0}, {0, 0, 1}}},
      {"shared tracepoint", {{0, 1u << 1, 0}, {1, 1u << 1, 0}, {0, 0, 0}, {1, 0, 1}}},
      {"registration fails with nothing on", {{0, 1u << 1, 0}}, "sys_exit"},
      {"registration fails after one came off",
       {{0, (1u << 0) | (1u << 4), 0}, {0, 1u << 4, 0}, {0, 1u << 6, 1}},
       "signal_deliver"},
  };
  for (const SyncCase& k : cases) {
    SCOPED_TRACE(k.name);
    TestConsumer* c[2] = {&linked(0, 0), &linked(1, 0)};
    if (k.failing) hosted::tracepoint_fail_register(k.failing);
    for (size_t i = 0; i < k.steps.size(); i++) {
      const SyncStep& s = k.steps[i];
      const uint64_t before = hosted::tracepoint_unregister_syncs();
      set_consumer_tracepoints(c[s.consumer]->get(), s.tps);
      EXPECT_EQ(hosted::tracepoint_unregister_syncs() - before, s.waits) << "step " << i;
    }
    // Frees ids 0 and 1, which the next case links again. The checks after it make sure that no
    // claim or probe is carried over.
    for (TestConsumer* t : c) capture_->unlink(*t);
    EXPECT_EQ(g_tracepoints_attached, 0u);
    for (const char* name : kmod_prog_names) {
      if (hosted::tracepoint(name)) {
        EXPECT_EQ(hosted::tracepoint_probe_count(name), 0) << name;
      }
    }
  }
}

// Probes on several CPU threads while tracepoints come and go: after the
// detaching call returns, no probe is still inside the recorder.
std::atomic<int> g_inside{0};
// Set after the detaching call has returned, so a filler that finds it set is running too late and
// is counted in g_late.
std::atomic<bool> g_detached{false};
std::atomic<int> g_late{0};

// The sleep keeps each probe inside for 50 microseconds or more, which makes an overlap with the
// detachment likely. The generic filler then completes the record.
int fill_slow(EventArgs* a) {
  g_inside++;
  if (g_detached) g_late++;
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  g_inside--;
  return f_sys_generic(a);
}

TEST_F(ProbeTest, RaceNoProbeRunsAfterTheBarrier) {
  TestConsumer& c = linked(0, 0);
  FillerOverride slow(1, fill_slow);
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<kern_task>> tasks;
  std::vector<std::unique_ptr<hosted::CpuThread>> cpus;
  // Call 172 has no event pair of its own, so its exits end in fill_slow through code 1. The
  // threads run through all the rounds while only the attachment changes.
  for (unsigned cpu = 0; cpu < 4; cpu++) {
    tasks.push_back(hosted::make_task(500 + cpu));
    cpus.push_back(std::make_unique<hosted::CpuThread>(cpu, tasks.back().get(), [&] {
      while (!stop) hosted::syscall(172, {}, 1);
    }));
  }
  kern_mutex* mu = kern_mutex_create();
  for (int round = 0; round < 20; round++) {
    // Cleared while no probe is attached; otherwise the probes of the new round would count as
    // late.
    g_detached = false;
    kern_mutex_lock(mu);
    set_consumer_tracepoints(c.get(), 1u << 1);
    kern_mutex_unlock(mu);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kern_mutex_lock(mu);
    set_consumer_tracepoints(c.get(), 0);
    // The flag goes up after the detaching call has returned, and the count is read after that. A
    // count above 0 would mean that the call returned with a probe still in its filler.
    g_detached = true;
    EXPECT_EQ(g_inside.load(), 0);
    kern_mutex_unlock(mu);
    // Gives a probe that slipped past the barrier time to find g_detached set before the next
    // round clears it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The threads use stop and their tasks, so they are joined before these go out of scope. g_late
  // is final once they have ended.
  stop = true;
  for (auto& t : cpus) t->join();
  kern_mutex_destroy(mu);
  EXPECT_EQ(g_late.load(), 0);
}

}  // namespace
