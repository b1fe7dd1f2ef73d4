// Finding a process by name on "/proc", for the framework process that outlives its service.
#pragma once

// The pid of the first process under "/proc" whose status name line contains `name`, or -1.
int utilGetPidByName(const char *name);
