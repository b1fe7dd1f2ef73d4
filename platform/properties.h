// System properties and init's service control, as the platform's own property service keeps
// them.
//
// The properties are one file of "key=value" lines, shared by every process of the handset;
// updates take an exclusive lock on the file: "/data/platform/properties" on a handset, the
// root's "sim/properties" in a host build. Setting "ctl.start" or "ctl.stop" to a service name
// moves "init.svc.NAME" to "running" or "stopped". A host build also records the state in the
// root's "sim/services/NAME", and keeps it when the root marks the service as stuck
// ("sim/services/NAME.stuck" exists).
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value (at most PROPERTY_VALUE_MAX-1 bytes) into `value`, or the default when the
// property is unset or empty. Returns the length copied.
int property_get(const char *key, char *value, const char *default_value);
// Returns 0, or -1 when the key or value is too long or the store cannot be written.
int property_set(const char *key, const char *value);
