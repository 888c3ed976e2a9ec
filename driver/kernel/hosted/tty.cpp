// Controlling terminals of hosted tasks; a test can make each read fault.
#include "kernel/hosted/process.h"

using namespace hosted;

extern "C" {

// The terminal belongs to the thread group, so its threads share one. The pointer is lent without
// a reference, and success may still yield null.
int kern_task_tty_nofault(const kern_task* task, kern_tty** tty) {
  const ThreadGroup& g = *model(task).group;
  if (g.tty_unreadable) return -KERN_EFAULT;
  *tty = g.tty.get();
  return 0;
}

int kern_tty_index_nofault(const kern_tty* tty, int* index) {
  // On a fault the output is left unwritten, as in the other reads here.
  if (tty->unreadable) return -KERN_EFAULT;
  *index = tty->index;
  return 0;
}

int kern_tty_driver_nofault(const kern_tty* tty, kern_tty_driver** driver) {
  if (tty->unreadable) return -KERN_EFAULT;
  *driver = tty->driver;
  return 0;
}

int kern_tty_driver_major_nofault(const kern_tty_driver* driver, int* major) {
  // The driver has its own flag, so fetching it from a readable terminal can succeed and this
  // still fail.
  if (driver->unreadable) return -KERN_EFAULT;
  *major = driver->major;
  return 0;
}

int kern_tty_driver_minor_start_nofault(const kern_tty_driver* driver, int* minor_start) {
  if (driver->unreadable) return -KERN_EFAULT;
  *minor_start = driver->minor_start;
  return 0;
}

}  // extern "C"
