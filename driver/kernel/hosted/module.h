// Hosted module loading: a module described by its kern_module_desc is
// loaded with parameters given as text, as on a load command line, and
// unloaded only while nothing pins it.
//
// Parameters keep no state of their own between loads: every load first
// restores the values the variables had before the module was loaded the
// first time, as a fresh module image would.
#pragma once

#include <atomic>
#include <string>

#include "kernel/hosted/hosted.h"

struct kern_module {
  const kern_module_desc* desc;
  std::atomic<int> refs{0};
};

struct kern_param {
  const kern_module_param* desc;
  kern_module* owner;
};

namespace hosted {

// Loads the module: restores the parameters' initial values, applies
// "name=value" words (a bare name sets a bool to true; an unknown name is
// ignored, as the kernel does), then calls init. 0, -EEXIST when a module
// is already loaded, a setter's error, or init's error; on any error
// nothing stays loaded.
int module_load(const kern_module_desc* desc, const std::string& params = "");
// Calls exit and forgets the module; -EBUSY while something pins it,
// -ENOENT when none is loaded.
int module_unload();
bool module_loaded();
// References on the loaded module (open files); 0 when none is loaded.
int module_refs();

// A write to the parameter's sysfs file: -ENOENT for no such parameter,
// -EACCES when it is not writable, else the setter's result.
int module_param_write(const char* name, const char* text);
// A read of the parameter's sysfs file (the type's standard getter).
std::string module_param_read(const char* name);
// Forgets a loaded module without calling its exit (after a failed test).
void module_reset();

}  // namespace hosted
