// Battery and charger access for the charger command: the charge-stop switch, the battery's
// real-time current and the fuel gauge's current, all sysfs files of the power-supply class.
//
// Every operation opens, uses and closes its file at each call (no module state); results are
// 0 for success and -1 for failure, each failure with its log line.
#pragma once

#define BAT_STOP_CHARGE_PATH "/sys/class/power_supply/battery/stop_charge"
#define BAT_REAL_TIME_CURRENT_PATH "/sys/class/power_supply/battery/real_time_current"
#define BAT_FGU_CURRENT_PATH "/sys/class/power_supply/quorvinfgu/fgu_current"

// Non-zero lets the battery charge, 0 stops charging; waits 300 ms for the charger to follow.
int batEnableCharger(int enable);
// 0 when the average of 20 real-time current samples, 25 ms apart, is above 50.
int batGetRealTimeCurrent();
// 0 when the fuel gauge measures 1 or more.
int batGetFGUCurrent();
// 0 when charge current flows: the real-time current passes, or failing that the fuel gauge.
int batStatus();
