// The hosted kernel's capture devices behind the library's device
// interface: the client is one task of that kernel, and every device
// operation runs as that task, the way a process's system calls do.
#pragma once

#include <memory>

#include "device.h"

struct kern_task;

namespace quorl {

// client: a task whose user memory is this process's own (the hosted
// kernel's identity tasks), so that mappings and ioctl arguments are plain
// pointers. Operations run on CPU cpu.
std::unique_ptr<DeviceSystem> hosted_device_system(kern_task* client, unsigned cpu = 0);

}  // namespace quorl
