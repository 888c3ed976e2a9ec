// What the workloads do, shared with the cases that check their records.
#pragma once

#include <fcntl.h>

namespace vm {

constexpr const char* kWorkloadReport = "/tmp/workload.report";
constexpr const char* kOpenPath = "/tmp/quorl-vm-open";
constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr int kOpenMode = 0640;
constexpr const char* kMissingPath = "/nonexistent/quorl";
constexpr int kBasicGetpids = 50;
constexpr int kChildGetpids = 3;
constexpr int kChildExitCode = 7;
constexpr int kExecGetpids = 2;

int workload_main(int argc, char** argv);
// The last value reported under key, or -1.
long workload_report(const char* key);
void workload_report_clear();

}  // namespace vm
