// Module-wide state shared by the capture path and the device side.
#include "main/consumer.h"

constinit ListHead g_consumer_list = {&g_consumer_list, &g_consumer_list};
constinit kern_mutex* g_consumer_mutex = nullptr;
constinit bool g_verbose = false;
