// A client of the installed capture library, built against the installed
// headers with pkg-config (tools/test-install): it decodes a record it
// makes itself, and opens a machine whose device directory is empty.
//
//   tiny_client DIR     DIR: an empty directory standing for /dev and /sys
#ifdef QUORL_IN_TREE
#include "capture.h"  // the build's own check that the library links alone
#else
#include <quorl/capture.h>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;

  uint16_t code = 0;
  for (uint32_t i = 1; i < PPM_EVENT_MAX; i += 2)
    if (strcmp(g_event_info[i].name, "close") == 0) {
      code = uint16_t(i);
      break;
    }
  if (code == 0) {
    fprintf(stderr, "tiny_client: the event table has no close exit\n");
    return 1;
  }
  // Every parameter empty: the header and a zero length for each.
  const uint32_t n = g_event_info[code].nparams;
  std::vector<uint8_t> record(sizeof(EventHeader) + 2 * n, 0);
  const EventHeader header{1700000000000000123ull, 42, uint32_t(record.size()), code, n};
  memcpy(record.data(), &header, sizeof header);
  quorl::RecordFormatter formatter(quorl::OutputFormat::Text);
  std::string line;
  if (!formatter.append(record, line)) {
    fprintf(stderr, "tiny_client: %s", line.c_str());
    return 1;
  }
  fputs(line.c_str(), stdout);

  auto devices = quorl::posix_device_system(argv[1], argv[1]);
  quorl::CaptureError error;
  auto capture = quorl::Capture::open(*devices, quorl::CaptureConfig{}, &error);
  if (capture || error.kind != quorl::CaptureErrorKind::NoDevices) {
    fprintf(stderr, "tiny_client: a machine without devices opened as kind %d\n", int(error.kind));
    return 1;
  }
  printf("no devices: %s\n", error.message.c_str());
  printf("module API %s\n", quorl::abi::version_text(quorl::abi::kApiVersion).c_str());
  return 0;
}
